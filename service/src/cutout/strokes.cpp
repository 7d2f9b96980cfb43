#include "cutout/strokes.h"

#include "cutout/mask_pieces.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace zub::cutout {

namespace {

// What a stroke is told by: L, a, b, and how busy the picture is around the pixel, since a
// dark coat and a dusk sky, or a fur and a blurred lawn of its colour, differ in that alone.
using Look = cv::Vec4f;
// A stroke's looks fall in a few groups (a coat and its shadow, wood and its grain); a group
// of a few stray pixels (the subject's own edge under the stroke's rim) is no group.
constexpr int look_groups = 3;
constexpr double least_group_share = 0.15;
// Squared distance, in each group's own spread, within which a look is the stroke's.
constexpr float like_look = 6.0f;
// The least spread of a group: flat colours still vary with noise and light.
Look const least_spread { 3.0f, 2.0f, 2.0f, 1.0f };
// How far, in the stroke's own widths, its claim may reach from it.
constexpr double claim_reach = 2.0;
// The least reach, as a share of the picture's long side: a thin stroke along a stem still
// speaks for the stem.
constexpr double least_reach = 0.06;
// A cut with strokes that keeps less than this share of the first cut the strokes left
// alone has lost the subject, not corrected it.
constexpr double lost_subject = 0.5;
// What the other side surely is takes more groups (a coat, its belly, its eyes), small ones too.
constexpr int other_groups_most = 5;
constexpr double least_other_share = 0.04;
// The subject's core: where a disc of at least this share of the widest one fits.
constexpr double core_thickness = 0.4;

struct LookGroup {
    Look mean, spread;
};

std::vector<LookGroup> look_groups_of(cv::Mat const& looks, cv::Mat const& where, int most_groups = look_groups, double least_share = least_group_share)
{
    // A few thousand samples tell a stretch's looks as well as all of them.
    int const step = std::max(1, int(std::sqrt(cv::countNonZero(where) / 4000.0)));
    std::vector<Look> samples;
    for (int y = 0; y < looks.rows; y += step)
        for (int x = 0; x < looks.cols; x += step)
            if (where.at<uint8_t>(y, x))
                samples.push_back(looks.at<Look>(y, x));
    // Even a dab of a few pixels tells one look.
    int const groups = samples.size() < 4 ? 0 : std::clamp<int>(int(samples.size()) / 20, 1, most_groups);
    if (groups < 1)
        return {};
    cv::Mat const data(int(samples.size()), 4, CV_32F, samples.data());
    cv::Mat assigned;
    // k-means draws from OpenCV's per-thread random state: the same strokes, the same answer.
    cv::theRNG().state = 0x5eed;
    cv::kmeans(data, groups, assigned, cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 10, 0.5), 1,
        cv::KMEANS_PP_CENTERS);
    std::vector<LookGroup> out;
    for (int g = 0; g < groups; ++g) {
        cv::Vec4d sum, square;
        int n = 0;
        for (int i = 0; i < data.rows; ++i) {
            if (assigned.at<int>(i) != g)
                continue;
            cv::Vec4d const v = samples[i];
            sum += v;
            square += v.mul(v);
            ++n;
        }
        if (n < least_share * samples.size())
            continue;
        LookGroup group;
        for (int c = 0; c < 4; ++c) {
            double const mean = sum[c] / n;
            group.mean[c] = float(mean);
            group.spread[c] = std::max(least_spread[c], float(std::sqrt(std::max(0.0, square[c] / n - mean * mean))));
        }
        out.push_back(group);
    }
    return out;
}

// Each pixel's squared distance to the nearest group, in that group's own spread, and its
// cost of being one of the groups' looks: that distance plus what the spread itself costs, so
// that a broad group (a whole coat) does not win every pixel from a narrow one (a stroke
// across a blurred petal).
struct LookDistance {
    cv::Mat distance, cost; // CV_32F
};

LookDistance distance_to(cv::Mat const& looks, std::vector<LookGroup> const& groups)
{
    LookDistance out { cv::Mat(looks.size(), CV_32F, cv::Scalar(1e9f)), cv::Mat(looks.size(), CV_32F, cv::Scalar(1e9f)) };
    for (auto const& g : groups) {
        float breadth = 0;
        for (int c = 0; c < 4; ++c)
            breadth += 2.0f * std::log(g.spread[c]);
        for (int y = 0; y < looks.rows; ++y) {
            auto const* p = looks.ptr<Look>(y);
            auto* d = out.distance.ptr<float>(y);
            auto* o = out.cost.ptr<float>(y);
            for (int x = 0; x < looks.cols; ++x) {
                float distance = 0;
                for (int c = 0; c < 4; ++c) {
                    float const step = (p[x][c] - g.mean[c]) / g.spread[c];
                    distance += step * step;
                }
                d[x] = std::min(d[x], distance);
                o[x] = std::min(o[x], distance + breadth);
            }
        }
    }
    return out;
}

// How far a stroke's claim may reach: a few of its own widths around it.
cv::Mat reach_of(cv::Mat const& stroke)
{
    cv::Mat depth;
    cv::distanceTransform(stroke, depth, cv::DIST_L2, 3);
    double width = 0;
    cv::minMaxLoc(depth, nullptr, &width);
    cv::Mat reach;
    cv::dilate(stroke, reach, disk(int(std::max(least_reach * std::max(stroke.cols, stroke.rows), claim_reach * width))));
    return reach;
}

// Each stroke's stretch of like looks on `side`, reached from the stroke without crossing
// other looks or a thread-thin bridge, and not far past the stroke's own width. A pixel that
// looks more like `other` (what the other side surely is: the subject's core for a remove
// stroke) than like the stroke stays where it is.
cv::Mat claimed(cv::Mat const& looks, cv::Mat const& strokes, cv::Mat const& side, cv::Mat const& other, cv::Mat& alike)
{
    alike = cv::Mat(strokes.size(), CV_8U, cv::Scalar(0));
    cv::Mat out = strokes.clone();
    cv::Mat labels;
    int const count = cv::connectedComponents(strokes, labels, 8);
    if (count < 2)
        return out;
    auto const other_groups = look_groups_of(looks, other, other_groups_most, least_other_share);
    cv::Mat const to_other = distance_to(looks, other_groups).cost;
    for (int i = 1; i < count; ++i) {
        cv::Mat const stroke = labels == i;
        // The stroke's rim may lie over the other side's edge: its inside tells its looks.
        // All of it, on either side of the first cut: a dab at the photo's edge, where the
        // cut at the working size stops short, still shows what the visitor pointed at.
        cv::Mat inside;
        cv::erode(stroke, inside, disk(1));
        auto const groups = look_groups_of(looks, cv::countNonZero(inside) >= 20 ? inside : stroke);
        if (groups.empty())
            continue;
        LookDistance const to_stroke = distance_to(looks, groups);
        cv::Mat const like = (to_stroke.distance < like_look) & (to_stroke.cost < to_other) & side;
        alike |= like;
        cv::Mat near = like & reach_of(stroke);
        cv::morphologyEx(near, near, cv::MORPH_OPEN, disk(1));
        out |= pieces_touching(near | stroke, stroke);
    }
    return out;
}

// Each pixel's look: its colour in Lab and the spread of lightness around it.
cv::Mat looks_of(cv::Mat const& picture)
{
    cv::Mat three = picture, unit, lab;
    if (picture.channels() == 4)
        cv::cvtColor(picture, three, cv::COLOR_BGRA2BGR);
    three.convertTo(unit, CV_32FC3, 1.0 / 255.0);
    cv::cvtColor(unit, lab, cv::COLOR_BGR2Lab);
    cv::Mat lightness, mean, square;
    cv::extractChannel(lab, lightness, 0);
    cv::blur(lightness, mean, cv::Size(5, 5));
    cv::blur(lightness.mul(lightness), square, cv::Size(5, 5));
    cv::Mat busy = square - mean.mul(mean);
    cv::max(busy, 0, busy);
    cv::sqrt(busy, busy);
    // On a log scale: the step from flat to grainy counts, not that from grainy to grainier.
    cv::log(busy + 1.0f, busy);
    busy *= 4.0f;
    cv::Mat planes[] = { lab, busy };
    cv::Mat looks;
    cv::merge(planes, 2, looks);
    return looks;
}

// The thick middle of `subject`, where no stroke's claim could be the visitor's meaning.
cv::Mat core_of(cv::Mat const& subject)
{
    cv::Mat distance;
    cv::distanceTransform(subject, distance, cv::DIST_L2, 3);
    double thickest = 0;
    cv::minMaxLoc(distance, nullptr, &thickest);
    return distance >= std::max(1.0, core_thickness * thickest);
}

}

void claim_around_strokes(cv::Mat const& picture, cv::Mat const& first, cv::Mat& keep, cv::Mat& remove, StrokeLooks* looks_alike)
{
    if (first.empty() || first.size() != keep.size() || cv::countNonZero(keep) + cv::countNonZero(remove) == 0)
        return;
    cv::Mat const looks = looks_of(picture);
    // Both from the visitor's own strokes: one stroke's claim does not feed the other's. A
    // remove stroke's claim stops where the kept subject's core looks alike; a keep stroke's
    // where the backdrop the first cut left out does.
    // The rest of a missed coat lies next to the keep stroke: the backdrop is told by what
    // lies beyond the strokes' reach.
    cv::Mat near_remove;
    cv::dilate(remove, near_remove, disk(std::max(2, std::max(picture.cols, picture.rows) / 40)));
    cv::Mat const core = core_of(first & ~near_remove);
    cv::Mat const backdrop = ~first & ~reach_of(keep);
    StrokeLooks alike;
    cv::Mat const kept = claimed(looks, keep, ~first & ~remove, backdrop, alike.keep);
    cv::Mat const removed = claimed(looks, remove, first & ~keep, core, alike.remove);
    keep = kept;
    remove = removed & ~kept;
    if (looks_alike)
        *looks_alike = alike;
}

cv::Mat held_to_strokes(cv::Mat const& cut, cv::Mat const& first, cv::Mat const& keep, cv::Mat const& remove, cv::Mat const& removed_looks)
{
    if (first.empty() || first.size() != cut.size())
        return cut;
    // What grew: only where a keep stroke reaches it, or a seam along the first cut's edge
    // (a crest the first cut missed), never a new stretch of backdrop.
    cv::Mat const grown = cut & ~first;
    cv::Mat reach;
    cv::dilate(keep, reach, disk(1));
    cv::Mat edge;
    cv::dilate(first, edge, disk(std::max(2, std::max(cut.cols, cut.rows) / 40)));
    cv::Mat const beyond_edge = pieces_touching(grown, grown & ~edge);
    cv::Mat out = (cut & first) | pieces_touching(grown, reach) | (grown & ~beyond_edge);
    // What went: a cut that dropped most of what the strokes left alone lost its subject to a
    // backdrop of like colours; the first cut holds there.
    cv::Mat const untouched = first & ~remove;
    if (cv::countNonZero(out & untouched) < lost_subject * cv::countNonZero(untouched))
        out |= removed_looks.empty() ? untouched : untouched & ~removed_looks;
    return out;
}

}

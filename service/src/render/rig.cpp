#include "render/rig.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace zub::render {

namespace {

constexpr int solid_alpha = 128;
constexpr double branch_share = 0.5; // of the body's half-thickness: parts thinner than this are limbs
constexpr double leg_reach = 0.04; // of the height: how near the ground a limb must end to be a leg
constexpr double least_limb = 0.12; // of the pet's longer side: shorter branches are bumps of the rim
constexpr double stand_in_hip = 0.3; // of the height: the hip of a soft body's stand-in feet
constexpr int spine_points = 5;

double length(cv::Point2d v)
{
    return std::hypot(v.x, v.y);
}

// The mean of the points of `mask` in the given rows, or `fallback` when there are none.
cv::Point2d mean_in_rows(cv::Mat const& mask, int first, int last, cv::Point2d fallback)
{
    double sum_x = 0;
    double sum_y = 0;
    int count = 0;
    for (int y = std::max(0, first); y <= std::min(mask.rows - 1, last); ++y) {
        auto const* row = mask.ptr<unsigned char>(y);
        for (int x = 0; x < mask.cols; ++x)
            if (row[x]) {
                sum_x += x;
                sum_y += y;
                ++count;
            }
    }
    return count ? cv::Point2d(sum_x / count, sum_y / count) : fallback;
}

std::vector<cv::Point> points_of(cv::Mat const& mask)
{
    std::vector<cv::Point> points;
    cv::findNonZero(mask, points);
    return points;
}

struct Branches {
    cv::Mat core; // the body with its thin branches cut off
    cv::Mat labels;
    cv::Mat stats;
    int count = 0;
};

// An opening with a disc of the given radius, through two distance transforms: a plump body
// asks for a disc of a hundred pixels, where a morphology kernel costs minutes per picture.
cv::Mat opened_by_disc(cv::Mat const& mask, int radius)
{
    cv::Mat inside;
    cv::distanceTransform(mask, inside, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    cv::Mat const eroded = inside > radius;
    cv::Mat from_eroded;
    cv::distanceTransform(~eroded, from_eroded, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    return (from_eroded <= radius) & mask;
}

// Thin parts are what an opening with a disc as wide as a fraction of the body's thickness takes
// away: legs, a tail, ears.
Branches find_branches(cv::Mat const& mask, double thickest)
{
    Branches branches;
    int const radius = std::max(2, cvRound(branch_share * thickest));
    branches.core = opened_by_disc(mask, radius);
    cv::Mat thin = mask & ~branches.core;
    // Slivers along the rim are no branches.
    cv::morphologyEx(thin, thin, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5)));
    cv::Mat centroids;
    branches.count = cv::connectedComponentsWithStats(thin, branches.labels, branches.stats, centroids, 8, CV_32S);
    return branches;
}

std::vector<Leg> legs_of(Branches const& branches, double ground, double longer_side, std::vector<int>& used)
{
    std::vector<Leg> legs;
    for (int label = 1; label < branches.count; ++label) {
        int const top = branches.stats.at<int>(label, cv::CC_STAT_TOP);
        int const bottom = top + branches.stats.at<int>(label, cv::CC_STAT_HEIGHT) - 1;
        if (bottom < ground - leg_reach * ground || bottom - top < least_limb * longer_side)
            continue;
        cv::Mat const limb = branches.labels == label;
        int const span = bottom - top;
        cv::Point2d const hip = mean_in_rows(limb, top, top + span / 8, { 0, 0 });
        cv::Point2d const foot = mean_in_rows(limb, bottom - span / 8, bottom, { 0, 0 });
        cv::Point2d const knee = mean_in_rows(limb, top + span / 2 - 1, top + span / 2 + 1, (hip + foot) / 2);
        double const half_width = std::max(2.0, 0.5 * branches.stats.at<int>(label, cv::CC_STAT_WIDTH) - 2);
        legs.push_back({ hip, knee, cv::Point2d(foot.x, ground), std::min(half_width, 0.5 * span), 0 });
        used.push_back(label);
    }
    // Neighbours step in turn: back and front legs alternate, and so do the two of a pair.
    std::ranges::sort(legs, {}, [](Leg const& leg) { return leg.foot.x; });
    for (std::size_t index = 0; index < legs.size(); ++index)
        legs[index].set = static_cast<int>(index % 2);
    return legs;
}

std::optional<Tail> tail_of(Branches const& branches, std::vector<int> const& used, double back_end, double longer_side)
{
    int best = 0;
    int best_area = 0;
    for (int label = 1; label < branches.count; ++label) {
        if (std::ranges::find(used, label) != used.end())
            continue;
        int const left = branches.stats.at<int>(label, cv::CC_STAT_LEFT);
        int const extent = std::max(branches.stats.at<int>(label, cv::CC_STAT_WIDTH), branches.stats.at<int>(label, cv::CC_STAT_HEIGHT));
        int const area = branches.stats.at<int>(label, cv::CC_STAT_AREA);
        if (left > back_end || extent < least_limb * longer_side || area <= best_area)
            continue;
        best = label;
        best_area = area;
    }
    if (!best)
        return std::nullopt;
    // The root is where the branch touches the body; the tip the point farthest from it.
    cv::Mat distance_to_body;
    cv::distanceTransform(~branches.core, distance_to_body, cv::DIST_L2, 3);
    auto const points = points_of(branches.labels == best);
    cv::Point const root = *std::ranges::min_element(points, {}, [&](cv::Point p) { return distance_to_body.at<float>(p); });
    cv::Point const tip = *std::ranges::max_element(points, {}, [&](cv::Point p) { return length(cv::Point2d(p - root)); });
    cv::Point2d const halfway = (cv::Point2d(root) + cv::Point2d(tip)) / 2;
    cv::Point const middle = *std::ranges::min_element(points, {}, [&](cv::Point p) { return length(cv::Point2d(p) - halfway); });
    return Tail { root, middle, tip };
}

// The head is the round part at the top front: near the topmost point of the front half, the
// place deepest inside the silhouette.
Head head_of(cv::Mat const& mask, cv::Mat const& depth, cv::Point2d centre, double height)
{
    int const front = std::clamp(cvRound(centre.x), 0, mask.cols - 1);
    cv::Point crown(front, mask.rows - 1);
    for (int y = 0; y < mask.rows && crown.y == mask.rows - 1; ++y)
        for (int x = mask.cols - 1; x >= front; --x)
            if (mask.at<unsigned char>(y, x)) {
                crown = cv::Point(x, y);
                break;
            }
    cv::Mat near_crown = cv::Mat::zeros(mask.size(), CV_8UC1);
    int const reach = cvRound(0.4 * height);
    near_crown(cv::Range(0, std::min(mask.rows, crown.y + reach)), cv::Range(front, mask.cols)).setTo(255);
    double radius = 0;
    cv::Point deepest;
    cv::minMaxLoc(depth, nullptr, &radius, nullptr, &deepest, near_crown);
    radius = std::clamp(radius, 0.08 * height, 0.45 * height);

    Head head;
    head.centre = deepest;
    head.radius = radius;
    head.crown = crown;
    head.nose = head.centre + cv::Point2d(radius, 0);
    for (int y = std::max(0, cvRound(head.centre.y - 0.6 * radius)); y <= std::min(mask.rows - 1, cvRound(head.centre.y + 0.6 * radius)); ++y)
        for (int x = mask.cols - 1; x > head.nose.x; --x)
            if (mask.at<unsigned char>(y, x)) {
                head.nose = cv::Point2d(x, y);
                break;
            }
    head.nape = head.centre - cv::Point2d(0.8 * radius, 0);
    cv::Point2d toward_body = centre - head.centre;
    double const distance = length(toward_body);
    toward_body = distance > 0.3 * radius ? toward_body / distance : cv::Point2d(0, 1);
    head.neck = head.centre + toward_body * radius;
    return head;
}

}

double Rig::along(cv::Point2d point) const
{
    if (half_length <= 0)
        return 0;
    return std::clamp((point - centre).dot(axis) / half_length, -1.2, 1.2);
}

double Rig::hip_height() const
{
    if (legs.empty())
        return stand_in_hip * height;
    double sum = 0;
    for (auto const& leg : legs)
        sum += ground - leg.hip.y;
    return std::max(1.0, sum / legs.size());
}

Rig find_rig(cv::Mat const& alpha)
{
    Rig rig;
    rig.width = alpha.cols;
    rig.height = alpha.rows;
    rig.ground = alpha.rows;
    double const longer_side = std::max(alpha.cols, alpha.rows);
    cv::Mat mask = alpha >= solid_alpha;
    if (cv::countNonZero(mask) == 0)
        mask = alpha > 0;

    cv::Rect const solid = cv::boundingRect(mask);
    rig.solid_ground = solid.y + solid.height;
    rig.seat = mean_in_rows(mask, solid.y + solid.height - 2, solid.y + solid.height - 1, { alpha.cols / 2.0, rig.solid_ground });
    rig.seat.y = rig.solid_ground;

    cv::Mat depth;
    cv::distanceTransform(mask, depth, cv::DIST_L2, 3);
    double thickest = 0;
    cv::minMaxLoc(depth, nullptr, &thickest);
    Branches const branches = find_branches(mask, thickest);
    cv::Mat const& body = cv::countNonZero(branches.core) > 0 ? branches.core : mask;

    cv::Moments const mass = cv::moments(body, true);
    rig.centre = cv::Point2d(mass.m10 / mass.m00, mass.m01 / mass.m00);
    // The long axis from the second moments, pointing to the front (right), or up for an upright body.
    double const angle = 0.5 * std::atan2(2 * mass.mu11, mass.mu20 - mass.mu02);
    rig.axis = cv::Point2d(std::cos(angle), std::sin(angle));
    bool const upright = std::abs(rig.axis.y) > std::abs(rig.axis.x);
    if (upright ? rig.axis.y > 0 : rig.axis.x < 0)
        rig.axis = -rig.axis;

    auto const points = points_of(body);
    double front_mass = 0;
    for (auto const& point : points) {
        double const t = (cv::Point2d(point) - rig.centre).dot(rig.axis);
        rig.half_length = std::max(rig.half_length, std::abs(t));
        front_mass += t > 0 ? 1 : 0;
    }
    rig.heavier_front = front_mass * 2 > points.size();

    // The spine: the middles of slices across the axis.
    std::vector<cv::Point2d> sums(spine_points);
    std::vector<int> counts(spine_points);
    for (auto const& point : points) {
        double const t = (cv::Point2d(point) - rig.centre).dot(rig.axis) / std::max(1.0, rig.half_length);
        int const slice = std::clamp(static_cast<int>((t + 1) / 2 * spine_points), 0, spine_points - 1);
        sums[slice] += cv::Point2d(point);
        ++counts[slice];
    }
    for (int slice = 0; slice < spine_points; ++slice)
        if (counts[slice])
            rig.spine.push_back(sums[slice] / counts[slice]);

    int const middle = std::clamp(cvRound(rig.centre.x), 0, alpha.cols - 1);
    cv::Mat const column = body.col(middle);
    auto const column_points = points_of(column);
    rig.back = rig.centre;
    rig.belly = rig.centre;
    if (!column_points.empty()) {
        rig.back.y = std::ranges::min(column_points, {}, &cv::Point::y).y;
        rig.belly.y = std::ranges::max(column_points, {}, &cv::Point::y).y;
    }

    rig.head = head_of(mask, depth, rig.centre, rig.height);

    std::vector<int> used;
    rig.legs = legs_of(branches, rig.ground, longer_side, used);
    // One branch down to the ground is more likely a fold of the rim than a leg to stand on.
    if (rig.legs.size() < 2) {
        rig.legs.clear();
        used.clear();
    }
    rig.has_legs = !rig.legs.empty();
    if (!rig.has_legs) {
        double const hip_y = rig.ground - stand_in_hip * rig.height;
        for (int side = 0; side < 2; ++side) {
            double const x = rig.centre.x + (side ? 0.22 : -0.22) * rig.width;
            rig.legs.push_back({ { x, hip_y }, { x, (hip_y + rig.ground) / 2 }, { x, rig.ground }, 0.06 * rig.width, side });
        }
    }
    rig.tail = tail_of(branches, used, rig.centre.x - 0.15 * rig.width, longer_side);
    // A branch at the top of the body, such as an ear, is no tail: a tail leaves the back end.
    if (rig.tail && rig.along(rig.tail->root) > -0.5)
        rig.tail.reset();
    return rig;
}

}

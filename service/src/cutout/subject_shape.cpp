#include "cutout/subject_shape.h"

#include "cutout/mask_pieces.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace zub::cutout {

namespace {

// The body's part: an arm narrower than this share of the body's own thickness hangs off it.
constexpr double neck_share = 0.5;
// The largest arm, as a share of the body.
constexpr double arm_share = 0.5;
// The largest bay filled, as a share of the subject.
constexpr double bay_share = 0.3;
// The least share of the picture a close-up's subject covers.
constexpr double close_up_share = 0.25;

}

cv::Mat frame_arms(cv::Mat const& subject, cv::Mat const& keep, int frame)
{
    cv::Mat out(subject.size(), CV_8U, cv::Scalar(0));
    // A cut of nothing or of the whole picture has no shape to judge.
    int const area = cv::countNonZero(subject);
    if (area == 0 || area == int(subject.total()))
        return out;
    // The body's thickness: the widest disc that fits in the subject. A close-up runs out of
    // the picture, so the picture's sides do not narrow it.
    PaddedDistance const padded = distance_past_frame(subject, frame);
    int const pad = padded.pad;
    double thickest = 0;
    cv::minMaxLoc(padded.distance, nullptr, &thickest);
    int const radius = int(neck_share * thickest);
    if (radius < 2)
        return out;
    cv::Mat body;
    cv::morphologyEx(padded.mask, body, cv::MORPH_OPEN, disk(radius));
    body = body(cv::Rect(pad, pad, subject.cols, subject.rows)).clone();
    // A little of the body's edge goes with the opening; that is no arm.
    cv::Mat near_body;
    cv::dilate(body, near_body, disk(2));
    cv::Mat const arms = subject & ~near_body;

    // Only the left and right sides: a close-up's ears run out at the top and its feet at
    // the bottom, while the ground, a horizon or a stalk leaves by a side.
    cv::Mat sides(subject.size(), CV_8U, cv::Scalar(255));
    sides(cv::Rect(pad, 0, std::max(0, subject.cols - 2 * pad), subject.rows)).setTo(0);
    cv::Mat labels, stats, centroids;
    int const count = cv::connectedComponentsWithStats(arms, labels, stats, centroids, 8);
    std::vector<uint8_t> const at_side = labels_touching(labels, count, sides);
    // The bottom too for a long arm (a stalk, a strip of floor), not for feet.
    cv::Mat bottom(subject.size(), CV_8U, cv::Scalar(0));
    bottom(cv::Rect(0, std::max(0, subject.rows - pad), subject.cols, std::min(pad, subject.rows))).setTo(255);
    std::vector<uint8_t> const at_bottom = labels_touching(labels, count, bottom);
    std::vector<uint8_t> const kept = keep.empty() ? std::vector<uint8_t>(count, 0) : labels_touching(labels, count, keep);
    // An arm as large as a good share of the body is no arm: the cut missed the body's middle.
    double const most = arm_share * cv::countNonZero(body);
    auto const long_arm = [&](int i) { return std::max(stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT)) >= thickest; };
    for (int y = 0; y < labels.rows; ++y) {
        auto const* l = labels.ptr<int>(y);
        auto* o = out.ptr<uint8_t>(y);
        for (int x = 0; x < labels.cols; ++x)
            o[x] = l[x] > 0 && (at_side[l[x]] || (at_bottom[l[x]] && long_arm(l[x]))) && !kept[l[x]] && stats.at<int>(l[x], cv::CC_STAT_AREA) <= most ? 255 : 0;
    }
    return out;
}

cv::Mat frame_bays(cv::Mat const& subject, int frame)
{
    cv::Mat out(subject.size(), CV_8U, cv::Scalar(0));
    int const pad = frame + 2, w = subject.cols, h = subject.rows;
    // Only a close-up runs out of the picture that broadly; a smaller subject's gap between
    // two feet standing on the bottom edge is the floor.
    if (w <= 2 * pad || h <= 2 * pad || cv::countNonZero(subject) < close_up_share * subject.total())
        return out;
    // Each side closed between the first and the last place the subject reaches it.
    cv::Mat closed = subject.clone(), band(subject.size(), CV_8U, cv::Scalar(0));
    auto close_side = [&](cv::Rect strip, bool along_x) {
        cv::Mat reduced;
        cv::reduce(subject(strip), reduced, along_x ? 0 : 1, cv::REDUCE_MAX);
        std::vector<cv::Point> on;
        cv::findNonZero(reduced, on);
        if (on.size() < 2)
            return;
        int first = along_x ? on.front().x : on.front().y, last = first;
        for (auto const& p : on) {
            first = std::min(first, along_x ? p.x : p.y);
            last = std::max(last, along_x ? p.x : p.y);
        }
        cv::Rect const span = along_x ? cv::Rect(first, strip.y, last - first + 1, strip.height) : cv::Rect(strip.x, first, strip.width, last - first + 1);
        closed(span).setTo(255);
        band(span).setTo(255);
    };
    close_side(cv::Rect(0, h - pad, w, pad), true);
    close_side(cv::Rect(0, 0, pad, h), false);
    close_side(cv::Rect(w - pad, 0, pad, h), false);
    // Holes of the closed subject, not open to the picture's edge.
    cv::Mat labels, stats, centroids;
    int const count = cv::connectedComponentsWithStats(~closed, labels, stats, centroids, 4);
    double const most = bay_share * cv::countNonZero(subject);
    cv::Mat holes(subject.size(), CV_8U, cv::Scalar(0));
    for (int i = 1; i < count; ++i) {
        int const x = stats.at<int>(i, cv::CC_STAT_LEFT), y = stats.at<int>(i, cv::CC_STAT_TOP);
        int const right = x + stats.at<int>(i, cv::CC_STAT_WIDTH), bottom = y + stats.at<int>(i, cv::CC_STAT_HEIGHT);
        bool const open = x == 0 || y == 0 || right == w || bottom == h;
        if (!open && stats.at<int>(i, cv::CC_STAT_AREA) <= most)
            holes.setTo(255, labels == i);
    }
    if (cv::countNonZero(holes) == 0)
        return out;
    // The bay runs on to the picture's side through the band that closed it.
    cv::Mat reach;
    cv::dilate(holes, reach, disk(pad + 1));
    out = (holes | (band & reach)) & ~subject;
    return out;
}

}

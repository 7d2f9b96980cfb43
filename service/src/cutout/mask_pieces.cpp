/*
 * Labels a mask's connected pieces to keep those another mask touches, builds round elements, and
 * measures distances on a mask widened by its own edges.
 */
#include "cutout/mask_pieces.h"

#include <opencv2/imgproc.hpp>

namespace zub::cutout {

cv::Mat disk(int radius)
{
    return cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * radius + 1, 2 * radius + 1));
}

std::vector<uint8_t> labels_touching(cv::Mat const& labels, int count, cv::Mat const& touch)
{
    std::vector<uint8_t> hit(count, 0);
    for (int y = 0; y < labels.rows; ++y) {
        auto const* l = labels.ptr<int>(y);
        auto const* t = touch.ptr<uint8_t>(y);
        for (int x = 0; x < labels.cols; ++x)
            if (t[x] && l[x] > 0)
                hit[l[x]] = 1;
    }
    return hit;
}

cv::Mat pieces_touching(cv::Mat const& mask, cv::Mat const& touch)
{
    cv::Mat labels;
    int const count = cv::connectedComponents(mask, labels, 8);
    // Label 0 is skipped when hits are marked, so hit[0] stays 0 and backdrop pixels come out 0
    // even under `touch`.
    std::vector<uint8_t> const hit = labels_touching(labels, count, touch);
    cv::Mat out(mask.size(), CV_8U, cv::Scalar(0));
    for (int y = 0; y < mask.rows; ++y) {
        auto const* l = labels.ptr<int>(y);
        auto* o = out.ptr<uint8_t>(y);
        for (int x = 0; x < mask.cols; ++x)
            o[x] = hit[l[x]] ? 255 : 0;
    }
    return out;
}

PaddedDistance distance_past_frame(cv::Mat const& subject, int frame)
{
    // With `frame` 3, `pad` is 5, so picture pixel (0, 0) sits at (5, 5) in both results.
    PaddedDistance out { frame + 2, {}, {} };
    cv::copyMakeBorder(subject, out.mask, out.pad, out.pad, out.pad, out.pad, cv::BORDER_REPLICATE);
    cv::distanceTransform(out.mask, out.distance, cv::DIST_L2, 3);
    return out;
}

}

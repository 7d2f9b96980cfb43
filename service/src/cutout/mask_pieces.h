#pragma once
// Small tools on subject masks (CV_8U 0/255) that the cut, its shape rules and the strokes
// all use.

#include <opencv2/core.hpp>
#include <vector>

namespace zub::cutout {

// A round structuring element of `radius` pixels.
cv::Mat disk(int radius);

// For each label below `count` of `labels` (8-connected pieces, 0 the backdrop): 1 when the
// piece shares a pixel with `touch`.
std::vector<uint8_t> labels_touching(cv::Mat const& labels, int count, cv::Mat const& touch);

// The pieces of `mask` (8-connected) that share a pixel with `touch`.
cv::Mat pieces_touching(cv::Mat const& mask, cv::Mat const& touch);

// `subject` grown by its own edge pixels past a band of `frame` pixels, and each pixel's
// distance to the backdrop there: a close-up runs out of the picture, so the picture's sides
// do not make it thinner. `pad` is how far the picture lies inside both.
struct PaddedDistance {
    int pad;
    cv::Mat mask, distance;
};
PaddedDistance distance_past_frame(cv::Mat const& subject, int frame);

}

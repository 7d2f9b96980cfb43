#pragma once
// Soft edges: an alpha that follows the picture's own edges, and edge colours freed of
// the background that bled into them (no light or dark rim).

#include <opencv2/core.hpp>

namespace zub::cutout {

// Edge-aware smoothing of a CV_32F alpha (0..1) guided by a BGR picture's luminance.
cv::Mat guided_alpha(cv::Mat const& bgr, cv::Mat const& alpha, int radius, double eps);

// The foreground colour of every pixel with 0 < alpha < 1, estimated from the pure
// foreground and background around it; returns BGR (CV_8UC3).
cv::Mat decontaminate(cv::Mat const& bgr, cv::Mat const& alpha);

}

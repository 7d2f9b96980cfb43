#pragma once
// Soft edges: an alpha that follows the picture's own edges, and edge colours freed of
// the background that bled into them (no light or dark rim).

#include <opencv2/core.hpp>

namespace zub::cutout {

// Edge-aware smoothing of a CV_32F alpha (0..1) guided by a BGR picture's luminance.
cv::Mat guided_alpha(cv::Mat const& bgr, cv::Mat const& alpha, int radius, double eps);

struct Matte {
    cv::Mat alpha;   // CV_32F 0..1
    cv::Mat colours; // BGR: the subject's own colour where it is partly transparent
};

// Alpha in a band of `band` px either side of a binary mask's edge (CV_8U 0/255): each pixel
// is split between the subject's colour and the background's colour nearby, so a fringe of
// fur over grass comes out as fur strands in the fur's colour, not as a rim of grass.
Matte band_matte(cv::Mat const& bgr, cv::Mat const& mask, int band);

}

#pragma once
// Conversions between straight and premultiplied alpha for BGRA pictures. Drawing happens
// premultiplied, so that scaling and blending never darken the pet's edges.

#include <opencv2/core.hpp>

namespace zub::render {

cv::Mat premultiplied(cv::Mat const& straight_bgra);

// Straight alpha with clear pixels black, as a poster PNG wants them.
cv::Mat straight(cv::Mat const& premultiplied_bgra);

// Straight alpha for the video encoder: clear pixels take the colour of the nearby pet instead
// of black, because the encoder halves the colour resolution and blurs edges; a black
// background would bleed into the pet's rim as a dark fringe.
cv::Mat straight_with_bleed(cv::Mat const& premultiplied_bgra);

}

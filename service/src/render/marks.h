#pragma once
// The small marks drawn over the pet: a "Z", a heart, a spark.

#include "render/motion.h"

#include <opencv2/core.hpp>

namespace zub::render {

// Draws one mark, `size` px tall and centred on `centre`, over a premultiplied BGRA frame.
void draw_mark(cv::Mat& frame, MarkShape shape, cv::Point2d centre, double size, cv::Vec4b straight_bgra, double opacity);

}

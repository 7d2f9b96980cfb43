#pragma once
// How likely each pixel of a photo is to be its subject, judged from the picture alone:
// colours unlike the backdrop's, detail in focus where the backdrop is blurred, and nearness
// to the middle. GrabCut's starting labels are drawn from it.

#include <opencv2/core.hpp>

namespace zub::cutout {

// `bgr` at the working size; `backdrop` (CV_8U) marks pixels known to be backdrop, whose
// colours and sharpness the rest is compared with; `sharp` (CV_32F) is the local detail.
// Answers CV_32F, 0 (surely backdrop) to 1 (surely subject).
cv::Mat subject_map(cv::Mat const& bgr, cv::Mat const& backdrop, cv::Mat const& sharp);

}

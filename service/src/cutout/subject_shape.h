#pragma once
// Judging a cut by its shape: a pet is a compact body with limbs of its own; a strip of
// ground or a stem that the cut grew along from the side of the picture is not.

#include <opencv2/core.hpp>

namespace zub::cutout {

// The parts of `subject` (CV_8U 0/255) that hang off its body through a part narrower than
// the body and run into the band of `frame` pixels along the picture's sides: the floor, the
// horizon or a stalk the subject's colours ran into. Parts that touch `keep` (may be empty)
// are the visitor's and stay.
cv::Mat frame_arms(cv::Mat const& subject, cv::Mat const& keep, int frame);

// The bays of `subject` that open onto the bottom, left or right side of the picture between
// two places where the subject runs out of it: a close-up's pale belly, which the cut took
// for backdrop coming in from the side. The top is left out: the gap between two ears is not
// the subject's.
cv::Mat frame_bays(cv::Mat const& subject, int frame);

}

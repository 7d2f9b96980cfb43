#pragma once
// Which parts of a cut subject are stretches of the backdrop it took in.

#include <opencv2/core.hpp>

namespace zub::cutout {

// The stretches of backdrop `subject` took in, among the parts the core's cut `sure` leaves
// out of it: parts coloured like the backdrop around the subject or right beside them (a
// flower that goes on past the subject's edge), far busier than the core, or fading into the
// backdrop with no edge. Parts in colours of their own and as plain as the rest (a head above
// a suit, the white rim and the saucer of a cup) are the subject's, whatever the core's colours say.
// `sharp` is how sharp the picture is around each pixel (CV_32F). Masks are CV_8U 0/255.
cv::Mat backdrop_taken_in(cv::Mat const& bgr, cv::Mat const& subject, cv::Mat const& sure, cv::Mat const& sharp);

}

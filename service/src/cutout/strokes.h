#pragma once
// What a visitor's strokes mean beyond the pixels they cover. A stroke is drawn in the
// middle of what the cut got wrong, not along all of it: it speaks for the stretch of its
// own colours around it, and for nothing far from it.

#include <opencv2/core.hpp>

namespace zub::cutout {

// Grows the stroke masks (CV_8U 0/255, at the size of `picture`, BGR or BGRA) to what they
// claim: a keep stroke the connected stretch of its looks outside `first` (the first cut's
// subject), a remove stroke the stretch of its looks inside it; near the stroke only, and
// only what looks more like the stroke than like the other side (the first cut's core for a
// remove stroke, the backdrop beyond the stroke's reach for a keep stroke).
// `looks_alike`, when given, gets every pixel on the stroke's side that looks like the
// stroke, near it or not: a backdrop the visitor removed in one place is likely backdrop
// wherever the first cut kept it.
struct StrokeLooks {
    cv::Mat keep, remove; // CV_8U 0/255
};
void claim_around_strokes(cv::Mat const& picture, cv::Mat const& first, cv::Mat& keep, cv::Mat& remove, StrokeLooks* looks_alike = nullptr);

// A cut made again with strokes, held to them: it grows only where a keep stroke reaches or
// along the first cut's own edge, and it does not give up the subject the strokes left alone.
// Where it falls back on the first cut, what looks like a remove stroke (`removed_looks`,
// may be empty) stays out.
cv::Mat held_to_strokes(cv::Mat const& cut, cv::Mat const& first, cv::Mat const& keep, cv::Mat const& remove, cv::Mat const& removed_looks = {});

}

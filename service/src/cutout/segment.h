#pragma once
// The subject of a photo: a coarse segmentation at a small working size, seeded from the
// page's heuristic, then refined at the size the candidates are cut at.

#include <opencv2/core.hpp>
#include <span>
#include <vector>

namespace zub::cutout {

inline constexpr int segment_side = 400;

// A visitor's brush stroke, in photo pixels: the disc of `radius` around every point and the
// line between consecutive points is surely subject (keep) or surely background.
struct Mark {
    bool keep = true;
    int radius = 1;
    std::vector<cv::Point> points;
};

struct Segmentation {
    cv::Mat picture;     // BGR of `region` at the candidates' scale
    cv::Mat colours;     // `picture` with edge colours freed of the background
    cv::Mat sticker;     // CV_32F alpha 0..1: the subject
    cv::Mat tight;       // CV_32F alpha 0..1: only what is surely the subject
    cv::Mat tight_colours; // `colours`, but freed of the backdrop where the tight cut's edge runs inside the sticker
    cv::Mat generous;    // CV_32F alpha 0..1: the subject and whatever may belong to it
    cv::Mat generous_colours; // `colours` within the sticker, the photo's own past it
    cv::Rect region;     // the photo's pixels `picture` covers; outside the photo is transparent
    bool own_alpha = false; // the photo brought its own transparency, kept as the sticker
};

class SaliencyModel;

// What the first cut of a photo learnt, so that cutting it again with strokes starts from
// there instead of from nothing. Filled by the first cut; only read afterwards.
struct CutMemory {
    cv::Mat small;            // the photo at the working size (BGRA)
    cv::Mat labels;           // GrabCut's labels after its first pass, at the working size
    cv::Mat background_model; // the colour models after the last pass
    cv::Mat foreground_model;
    cv::Mat fallback;         // the subject map's main piece, when GrabCut kept next to nothing
    cv::Mat subject;          // the first cut's subject at the working size (CV_8U)
    cv::Mat disowned;         // what the first cut dropped from GrabCut's answer (CV_8U)
    // The first cut's canvas: where it lies in the photo, its picture, the coarse subject
    // placed over it (CV_32F) and the matte cut from that (CV_32F alpha, BGR colours).
    cv::Rect region;
    cv::Mat picture, placed, alpha, colours;
};

// `memory`, when given: filled when empty, else the cut starts from it. `model`, when given,
// seeds the cut instead of the heuristic.
Segmentation segment_photo(cv::Mat const& photo_bgra, std::span<Mark const> marks = {}, CutMemory* memory = nullptr,
    SaliencyModel const* model = nullptr);

// True when a photo holds nothing to cut: one colour, or nearly (a blank page, a wall).
bool is_featureless(cv::Mat const& photo_bgra);

// The sticker's alpha (CV_8U) laid back over the whole photo, for comparing it with a known mask.
cv::Mat sticker_over_photo(Segmentation const& segmentation, cv::Size photo);

// The coarse subject mask (CV_8U 0/255) of a BGRA picture at its own size; for the benchmark
// and the tests, which compare it with a known mask.
cv::Mat coarse_subject(cv::Mat const& small_bgra, std::span<Mark const> marks = {});

}

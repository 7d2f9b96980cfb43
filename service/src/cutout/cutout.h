#pragma once
// Photos in, cut-out pet pictures out: decoding, the three candidates, PNG encoding.

#include "result.h"

#include <cstddef>
#include <opencv2/core.hpp>
#include <span>
#include <string>
#include <vector>

namespace zub::cutout {

inline constexpr int max_photo_side = 6000;
inline constexpr size_t max_photo_bytes = 25 * 1024 * 1024;
inline constexpr int max_candidate_side = 768;
inline constexpr int preview_side = 256;

// A PNG, JPEG or WebP photo as 8-bit BGRA (a picture's own alpha kept); refuses anything
// else, and photos larger than max_photo_side on either side or max_photo_bytes.
Expected<cv::Mat> decode_photo(std::span<unsigned char const> bytes);

struct Candidate {
    std::string key;   // "sticker" is the best default and comes first
    std::string label; // the card's caption
    cv::Mat picture;   // BGRA, cropped to the subject with a margin, long side <= max_candidate_side
    cv::Rect box;      // where `picture` lies in the photo, in photo pixels (may reach past it)
    cv::Mat outline;   // the same cut over a white sticker border, framed the same way
    cv::Rect outline_box;
};

struct Mark;
struct CutMemory;
class SaliencyModel;

// Three cut-outs of one photo that differ in what they keep; `marks` are a visitor's strokes,
// held as sure subject or sure background; `memory` (see segment_photo) lets a second cut of
// the same photo start from the first. Safe to call from several threads (each with its own
// memory while it is being filled). `model`, when given, seeds the cut (see saliency_model.h).
std::vector<Candidate> make_candidates(cv::Mat const& photo_bgra, std::span<Mark const> marks = {}, CutMemory* memory = nullptr,
    SaliencyModel const* model = nullptr);

// A smaller copy for the candidate card: long side <= preview_side.
cv::Mat preview_of(cv::Mat const& picture_bgra);

// A copy whose long side is at most `long_side`; never enlarges.
cv::Mat scaled_down(cv::Mat const& picture, int long_side);

// A wholly transparent pixel's colour is not kept: it only costs time and bytes.
std::vector<unsigned char> encode_png(cv::Mat const& bgra);

struct EncodedCandidate {
    std::vector<unsigned char> picture, preview, outline;
};

// Every candidate's PNGs (its picture, the card's preview of it, its white-bordered copy),
// made on two threads: a visitor waits on them after every stroke.
std::vector<EncodedCandidate> encode_candidates(std::span<Candidate const> candidates);

}

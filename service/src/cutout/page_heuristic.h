#pragma once
// The page's own in-browser cutout, ported pixel for pixel: the warm-colour path for a
// yellow or orange pet, else a background key flooded in from the border. The sticker
// segmentation is seeded from it, and the benchmark measures against it.
//
// How the two must agree: for the same surface (the photo as the page draws it, long side at
// most page_max_side), page_cutout's alpha equals the alpha of the page's transparentCutout
// (web-pet/pet.js) on every pixel; the colours are not compared. A change to either side is
// a change to both. tests/page/cutout-port.test.mjs holds them to it.

#include <opencv2/core.hpp>

namespace zub::cutout {

inline constexpr int page_max_side = 768;

struct PageCutout {
    cv::Mat bgra;       // the surface with the page's alpha
    bool warm_path = false;
    cv::Mat background; // CV_8U, 1 where the border flood reached (computed on both paths)
};

// The photo scaled as the page scales it: long side at most page_max_side, never enlarged.
cv::Mat page_surface(cv::Mat const& photo_bgra);

// Both paths on a surface of any size; the path the page would take decides the alpha.
PageCutout page_cutout(cv::Mat const& surface_bgra);

}

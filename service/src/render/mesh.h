#pragma once
// A triangle mesh over a pet's silhouette, and the drawing of the pet through it once its
// points have moved: each triangle carries its piece of the picture by its own affine map.

#include <opencv2/core.hpp>
#include <vector>

namespace zub::render {

struct Mesh {
    std::vector<cv::Point2f> points; // in the picture's pixel coordinates
    std::vector<cv::Vec3i> triangles; // in drawing order: later ones cover earlier ones
};

// A grid of `cell` px over every pixel of the picture that is not fully clear, with a margin, so
// that the soft edge of the silhouette lies inside the mesh.
Mesh silhouette_mesh(cv::Mat const& alpha, int cell);

// Draws a premultiplied picture through its mesh moved to `moved` (one point each), into a clear
// frame of `frame_size`. Triangles that share an edge share its pixels exactly, so no seam opens.
cv::Mat draw_through_mesh(cv::Mat const& premultiplied_bgra, Mesh const& mesh, std::vector<cv::Point2f> const& moved, int frame_size);

}

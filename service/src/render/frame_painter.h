#pragma once
// Paints the frames of a motion: the pet's mesh bent into its pose by handles found on its own
// shape, and the motion's marks over it, on a clear square, premultiplied BGRA. No ground shadow:
// the page lays its own under any medium.

#include "render/mesh.h"
#include "render/motion.h"
#include "render/posing.h"
#include "render/rig.h"
#include "result.h"

#include <opencv2/core.hpp>

namespace zub::render {

class FramePainter {
public:
    // The pet's visible part is scaled to fit a little over half the frame, feet on the ground,
    // leaving room above for hops and around it for tilts. Motions are made for a pet that faces
    // right; a pet whose head is on the left is painted mirrored and its frames mirrored back.
    static Expected<FramePainter> create(cv::Mat const& pet_bgra, int frame_size);

    // Seconds spent bending the mesh and drawing, added up over the frames painted with it.
    struct Times {
        double deforming = 0;
        double drawing = 0;
    };

    cv::Mat paint(Motion const& motion, double time, Times* times = nullptr) const;
    Rig const& rig() const { return m_rig; }

private:
    FramePainter() = default;
    void draw_marks(Motion const& motion, double time, cv::Mat& frame) const;

    cv::Mat m_pet; // premultiplied, cropped to its visible pixels and scaled
    Rig m_rig;
    std::vector<Handle> m_handles;
    Mesh m_mesh;
    cv::Point2d m_ground; // where the middle of the pet's feet stands in the frame
    int m_size = 0;
    bool m_mirrored = false;
};

// Whether the pet looks left: the upper part of its visible box, where the head is, leans left.
bool faces_left(cv::Mat const& alpha_of_visible_box);

}

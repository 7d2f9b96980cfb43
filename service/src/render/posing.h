#pragma once
// Poses a rig's handles for a motion's pose, and bends every other point of the pet along with
// them: an as-rigid-as-possible moving-least-squares deformation, then the lying down, then the
// whole-body motion about the feet.

#include "render/motion.h"
#include "render/rig.h"

#include <opencv2/core.hpp>
#include <vector>

namespace zub::render {

// `ground`: where a soft body sits; it stays put.
enum class Part { body, neck, head, knee, foot, tail, ground };

struct Handle {
    cv::Point2d rest;
    Part part;
    int leg = -1; // for knees and feet
};

std::vector<Handle> handles_of(Rig const& rig);

// Where each handle goes in the pose, in the pet's own coordinates.
std::vector<cv::Point2d> posed_handles(Rig const& rig, std::vector<Handle> const& handles, Pose const& pose, double wave_phase);

// Moves `points` (in the pet's coordinates) as the handles move, each locally rigid.
void follow_handles(std::vector<Handle> const& handles, std::vector<cv::Point2d> const& targets, std::vector<cv::Point2f>& points);

// Lies the points down and spreads them as far as the pose's `lie`, keeps each point no lower than
// the feet's solid sole or its own rest place, then moves them with the whole-body channels to the
// frame, where the feet's middle stands on `ground_point`.
void place_in_frame(Rig const& rig, Pose const& pose, cv::Point2d ground_point, std::vector<cv::Point2f> const& rest,
    std::vector<cv::Point2f>& points);

}

#pragma once
// The handles a pet is posed by, found from its own silhouette: the body's axis, the head, the
// legs that reach the ground and a tail. A subject without legs (a face, a cup) gets two feet
// under its body, so it still steps, squashes and sways as a soft body.

#include <opencv2/core.hpp>
#include <optional>
#include <vector>

namespace zub::render {

struct Leg {
    cv::Point2d hip;
    cv::Point2d knee;
    cv::Point2d foot;
    double half_width; // of the foot
    int set; // 0 or 1: legs of the two sets step in turn
};

struct Tail {
    cv::Point2d root;
    cv::Point2d middle;
    cv::Point2d tip;
};

struct Head {
    cv::Point2d centre;
    double radius;
    cv::Point2d nose; // its front end
    cv::Point2d crown; // its top
    cv::Point2d nape; // its back
    cv::Point2d neck; // where it joins the body
};

struct Rig {
    double width = 0;
    double height = 0;
    double ground = 0; // the feet's y, below the faintest trace of their rim
    double solid_ground = 0; // below the feet's lowest solid row
    cv::Point2d centre; // the body's centre of mass
    cv::Point2d axis; // unit vector of the body's long axis, pointing to the front
    double half_length = 0; // of the body along its axis
    bool heavier_front = false; // which end of the body holds more of its mass
    std::vector<cv::Point2d> spine; // back to front along the axis
    cv::Point2d back; // top of the body over its centre
    cv::Point2d belly; // bottom of the body under its centre
    Head head;
    std::vector<Leg> legs;
    bool has_legs = false; // false: the legs are the soft body's two stand-in feet
    cv::Point2d seat; // the middle of the lowest solid row, where a soft body sits
    std::optional<Tail> tail;

    // Where a point lies along the body, -1 at the back end to 1 at the front.
    double along(cv::Point2d point) const;
    double hip_height() const; // above the ground
};

// From the alpha of a pet that faces right, cropped to its visible pixels, feet on the bottom row.
Rig find_rig(cv::Mat const& alpha);

}

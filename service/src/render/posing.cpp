#include "render/posing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zub::render {

namespace {

constexpr double lift_share = 0.4; // of a leg's length: how high a lifted foot rises
constexpr double reach_share = 0.12; // of the width: how far the front reaches in a bow
constexpr double lying_drop = 0.75; // of the hip height: how far a legged pet sinks lying down
constexpr double soft_drop = 0.3; // of the height: how far a soft body sinks lying down
constexpr double lying_spread = 0.12; // how much wider a lying pet grows

double radians(double degrees)
{
    return degrees * std::numbers::pi / 180;
}

cv::Point2d turned(cv::Point2d point, cv::Point2d pivot, double degrees)
{
    double const angle = radians(degrees);
    cv::Point2d const d = point - pivot;
    return pivot + cv::Point2d(std::cos(angle) * d.x - std::sin(angle) * d.y, std::sin(angle) * d.x + std::cos(angle) * d.y);
}

bool in_head(Part part)
{
    return part == Part::head;
}

// How much of the body's own motion a part takes: the feet stay where they stand.
double body_share(Part part)
{
    switch (part) {
    case Part::foot:
    case Part::ground:
        return 0;
    case Part::knee:
        return 0.5;
    default:
        return 1;
    }
}

// The head's own motion about the neck: a nod, a turn towards the viewer, down to the ground. The
// head of a soft body is most of it, so it moves less, lest the body tear.
cv::Point2d posed_head(Rig const& rig, Pose const& pose, cv::Point2d point)
{
    Head const& head = rig.head;
    double const freedom = rig.has_legs ? 1.0 : 0.45;
    double const turn = pose[Channel::head_turn] * freedom;
    // Turning, the face narrows towards the back of the head, which stays.
    point.x = head.nape.x + (point.x - head.nape.x) * (1 - 0.45 * turn);
    point.y -= 0.08 * head.radius * turn;
    point = turned(point, head.neck, pose[Channel::head_pitch]);
    double const down = pose[Channel::head_down] * freedom;
    if (down != 0) {
        constexpr double dip = 50;
        cv::Point2d const lowest = turned(head.centre, head.neck, dip) + cv::Point2d(0, head.radius);
        double const gap = std::max(0.0, rig.solid_ground - 0.03 * rig.height - lowest.y);
        cv::Point2d const dipped = turned(point, head.neck, dip * down);
        point = dipped + cv::Point2d(0.3 * head.radius, gap) * down;
    }
    return point;
}
}

std::vector<Handle> handles_of(Rig const& rig)
{
    std::vector<Handle> handles;
    // Body points inside the head would hold it back when it moves: a head sitting over the
    // body's middle (a duck's) leaves the body its spine and belly only. A soft body's head is
    // most of it, and keeps them all.
    auto const off_head = [&](cv::Point2d point, double reach) {
        return std::hypot(point.x - rig.head.centre.x, point.y - rig.head.centre.y) > reach * rig.head.radius;
    };
    for (auto const& point : rig.spine)
        if (off_head(point, rig.has_legs ? 1.3 : 1.0))
            handles.push_back({ point, Part::body });
    for (auto const point : { rig.back, rig.belly })
        if (!rig.has_legs || off_head(point, 1.3))
            handles.push_back({ point, Part::body });
    handles.push_back({ rig.head.neck, Part::neck });
    for (auto const point : { rig.head.centre, rig.head.nose, rig.head.crown, rig.head.nape })
        handles.push_back({ point, Part::head });
    for (int index = 0; index < static_cast<int>(rig.legs.size()); ++index) {
        Leg const& leg = rig.legs[index];
        handles.push_back({ leg.hip, Part::body, index });
        handles.push_back({ leg.knee, Part::knee, index });
        // A heel and a toe, and the ankle's two sides above them, so that a foot keeps its shape
        // flat on the ground as its leg swings and the body rises over it.
        for (double up : { 0.0, 2.0 })
            for (double side : { -1.0, 1.0 })
                handles.push_back({ leg.foot + cv::Point2d(side, -up) * leg.half_width, Part::foot, index });
    }
    // A soft body sits on the middle of its lowest row, which holds the ground line as it sways.
    if (!rig.has_legs)
        for (double side : { -1.0, 0.0, 1.0 })
            handles.push_back({ rig.seat + cv::Point2d(side * 0.06 * rig.width, 0), Part::ground });
    if (rig.tail) {
        handles.push_back({ rig.tail->root, Part::body });
        handles.push_back({ rig.tail->middle, Part::tail });
        handles.push_back({ rig.tail->tip, Part::tail });
    }
    return handles;
}

std::vector<cv::Point2d> posed_handles(Rig const& rig, std::vector<Handle> const& handles, Pose const& pose, double wave_phase)
{
    // A soft body curls less, lest its ends leave the frame.
    double const bend = pose[Channel::bend] * (rig.has_legs ? 1.0 : 0.5);
    double const bow = pose[Channel::bow];
    double const wave = pose[Channel::wave] * rig.height;
    cv::Point2d const carried(pose[Channel::shift] * rig.height, pose[Channel::rise] * rig.height);
    double const hip_height = rig.hip_height();

    std::vector<cv::Point2d> targets;
    for (Handle const& handle : handles) {
        cv::Point2d point = handle.rest;
        // First each part's own motion about its joint.
        if (in_head(handle.part))
            point = posed_head(rig, pose, point);
        if (handle.part == Part::neck)
            point = (point + posed_head(rig, pose, point)) / 2;
        if (handle.part == Part::tail && rig.tail)
            point = turned(point, rig.tail->root, pose[Channel::tail]);
        if (handle.part == Part::knee || handle.part == Part::foot) {
            Leg const& leg = rig.legs[handle.leg];
            bool const first_set = leg.set == 0;
            double const swing = first_set ? pose[Channel::swing_a] : pose[Channel::swing_b];
            double const lift = first_set ? pose[Channel::lift_a] : pose[Channel::lift_b];
            double const leg_length = std::hypot(leg.foot.x - leg.hip.x, leg.foot.y - leg.hip.y);
            if (handle.part == Part::knee)
                point = turned(point, leg.hip, -swing);
            else
                point.x += (leg.foot.y - leg.hip.y) * std::sin(radians(swing));
            double const raised = lift * (rig.has_legs ? lift_share : 0.5 * lift_share) * leg_length * (handle.part == Part::foot ? 1 : 0.4);
            point += cv::Point2d(handle.part == Part::knee ? 0.3 * raised : 0, -raised);
        }

        // Then the body's, which carries the head, tail and hips along.
        if (handle.part == Part::ground) {
            targets.push_back(point);
            continue;
        }
        double const s = rig.along(handle.part == Part::foot || handle.part == Part::knee ? rig.legs[handle.leg].hip : handle.rest);
        double const share = body_share(handle.part);
        cv::Point2d moved = turned(point, rig.centre, bend * s);
        if (wave != 0)
            moved.y += wave * std::sin(2 * std::numbers::pi * (wave_phase - 0.6 * (1 - s) / 2));
        double const front = std::max(0.0, bow) * std::max(0.0, s);
        double const hind = std::max(0.0, -bow) * std::max(0.0, -s);
        moved += cv::Point2d((front - 0.6 * hind) * reach_share * rig.width, (front + hind) * 0.5 * hip_height);
        moved += carried;
        point += (moved - point) * share;
        if (handle.part == Part::foot)
            point.x += front * reach_share * rig.width;
        targets.push_back(point);
    }
    return targets;
}

void follow_handles(std::vector<Handle> const& handles, std::vector<cv::Point2d> const& targets, std::vector<cv::Point2f>& points)
{
    // For each point, the rotation and shift that best carry the handles to their targets, each
    // handle weighted by the inverse square of its distance.
    std::size_t const count = handles.size();
    std::vector<double> weights(count);
    for (auto& point : points) {
        cv::Point2d const v(point);
        double total = 0;
        cv::Point2d rest_mean;
        cv::Point2d target_mean;
        for (std::size_t i = 0; i < count; ++i) {
            cv::Point2d const d = handles[i].rest - v;
            weights[i] = 1.0 / (d.dot(d) + 1.0);
            total += weights[i];
            rest_mean += weights[i] * handles[i].rest;
            target_mean += weights[i] * targets[i];
        }
        rest_mean /= total;
        target_mean /= total;
        double dot = 0;
        double cross = 0;
        for (std::size_t i = 0; i < count; ++i) {
            cv::Point2d const p = handles[i].rest - rest_mean;
            cv::Point2d const q = targets[i] - target_mean;
            dot += weights[i] * (p.x * q.x + p.y * q.y);
            cross += weights[i] * (p.x * q.y - p.y * q.x);
        }
        double const norm = std::hypot(dot, cross);
        double const c = norm > 0 ? dot / norm : 1;
        double const s = norm > 0 ? cross / norm : 0;
        cv::Point2d const d = v - rest_mean;
        point = cv::Point2f(static_cast<float>(c * d.x - s * d.y + target_mean.x), static_cast<float>(s * d.x + c * d.y + target_mean.y));
    }
}

void place_in_frame(Rig const& rig, Pose const& pose, cv::Point2d ground_point, std::vector<cv::Point2f> const& rest,
    std::vector<cv::Point2f>& points)
{
    double const sole = rig.ground - rig.solid_ground;
    double const lie = pose[Channel::lie];
    double const hip_height = rig.hip_height();
    double const drop = rig.has_legs ? lying_drop * hip_height : soft_drop * rig.height;
    double const spread = 1 + lying_spread * lie * (rig.has_legs ? 1.0 : 0.5);
    cv::Point2d const feet(rig.width / 2, rig.ground);
    double const turn = radians(pose[Channel::rotate]);
    double const turn_cos = std::cos(turn);
    double const turn_sin = std::sin(turn);
    double const scale_x = pose[Channel::scale_x];
    double const scale_y = pose[Channel::scale_y];
    cv::Point2d const origin = ground_point + cv::Point2d(pose[Channel::translate_x], pose[Channel::translate_y]) * rig.height;
    for (std::size_t index = 0; index < points.size(); ++index) {
        auto& point = points[index];
        double x = point.x;
        // Nothing sinks below the feet.
        double height = std::max(rig.ground - point.y, std::min(sole, rig.ground - static_cast<double>(rest[index].y)));
        if (lie != 0) {
            // Legs fold under a body that sinks by the drop; a soft body settles as a whole.
            if (!rig.has_legs)
                height *= 1 - lie * drop / rig.height;
            else if (height < hip_height)
                height *= (hip_height - lie * drop) / hip_height;
            else
                height -= lie * drop;
            x = rig.centre.x + (x - rig.centre.x) * spread;
        }
        double const dx = (x - feet.x) * scale_x;
        double const dy = -height * scale_y;
        point = cv::Point2f(static_cast<float>(origin.x + turn_cos * dx - turn_sin * dy), static_cast<float>(origin.y + turn_sin * dx + turn_cos * dy));
    }
}

}

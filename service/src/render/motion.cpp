#include "render/motion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zub::render {

namespace {

using C = Channel;
using E = Ease;

constexpr std::array<unsigned char, 4> sleep_blue { 128, 91, 80, 204 }; // rgba(80, 91, 128, 0.8)
constexpr std::array<unsigned char, 4> heart_pink { 138, 104, 255, 240 };
constexpr std::array<unsigned char, 4> spark_gold { 70, 200, 255, 245 };

// Each loop, as key frames. Hops squash on the ground and stretch in the air; the bend turns
// the upper body about the hinge (a head dip, a droop, a bow).
std::vector<Motion> const motion_table {
    { "idle", 2000, 24, 0.45,
        { { C::translate_y, { { 0, 0 }, { 0.5, 0.012 }, { 1, 0 } } },
            { C::scale_x, { { 0, 1 }, { 0.5, 1.022 }, { 1, 1 } } },
            { C::scale_y, { { 0, 1 }, { 0.5, 0.975 }, { 1, 1 } } },
            { C::bend, { { 0, -1.5 }, { 0.5, 2.5 }, { 1, -1.5 } } } },
        {} },
    { "walk", 1000, 24, 0.45,
        { { C::translate_x, { { 0, -0.012 }, { 0.5, 0.012 }, { 1, -0.012 } }, 2 },
            { C::translate_y, { { 0, 0 }, { 0.5, -0.05 }, { 1, 0 } }, 2 },
            { C::rotate, { { 0, -3 }, { 0.5, 3 }, { 1, -3 } }, 2 },
            { C::scale_x, { { 0, 1.03 }, { 0.5, 0.985 }, { 1, 1.03 } }, 2 },
            { C::scale_y, { { 0, 0.97 }, { 0.5, 1.03 }, { 1, 0.97 } }, 2 },
            { C::bend, { { 0, 1.5 }, { 0.5, -1.5 }, { 1, 1.5 } }, 2 } },
        {} },
    { "run", 1000, 30, 0.45,
        { { C::translate_x, { { 0, -0.025 }, { 0.5, 0.025 }, { 1, -0.025 } }, 4 },
            { C::translate_y, { { 0, 0.01 }, { 0.5, -0.1 }, { 1, 0.01 } }, 4 },
            { C::rotate, { { 0, -5 }, { 0.5, 5 }, { 1, -5 } }, 4 },
            { C::scale_x, { { 0, 1.07 }, { 0.5, 0.95 }, { 1, 1.07 } }, 4 },
            { C::scale_y, { { 0, 0.92 }, { 0.5, 1.08 }, { 1, 0.92 } }, 4 },
            { C::bend, { { 0, 3 }, { 0.5, -3 }, { 1, 3 } }, 4 } },
        {} },
    // Crouch, take off stretched, a parabola through the top, land squashed, settle.
    { "jump", 1500, 24, 0.45,
        { { C::translate_y,
              { { 0, 0 }, { 0.24, 0 }, { 0.3, -0.11 }, { 0.37, -0.22 }, { 0.5, -0.3 }, { 0.63, -0.22 },
                  { 0.7, -0.11 }, { 0.76, 0 }, { 1, 0 } },
              1, E::linear },
            { C::scale_x,
                { { 0, 1 }, { 0.18, 1.14 }, { 0.27, 0.9 }, { 0.42, 0.98 }, { 0.56, 0.98 }, { 0.74, 0.92 },
                    { 0.81, 1.15 }, { 0.9, 0.98 }, { 1, 1 } } },
            { C::scale_y,
                { { 0, 1 }, { 0.18, 0.84 }, { 0.27, 1.13 }, { 0.42, 1.03 }, { 0.56, 1.03 }, { 0.74, 1.1 },
                    { 0.81, 0.83 }, { 0.9, 1.03 }, { 1, 1 } } },
            { C::rotate, { { 0, 0 }, { 0.27, -4 }, { 0.5, 3 }, { 0.76, 0 }, { 1, 0 } } },
            { C::bend, { { 0, 0 }, { 0.18, 6 }, { 0.3, -4 }, { 0.81, 5 }, { 0.92, 0 }, { 1, 0 } } } },
        {} },
    { "happy", 1500, 24, 0.45,
        { { C::translate_y, { { 0, 0 }, { 0.38, -0.17 }, { 0.7, -0.03 }, { 1, 0 } }, 2, E::overshoot },
            { C::rotate, { { 0, -7 }, { 0.38, 10 }, { 0.7, -10 }, { 1, -7 } }, 2, E::overshoot },
            { C::scale_x, { { 0, 1 }, { 0.32, 0.94 }, { 0.58, 1.08 }, { 1, 1 } }, 2, E::overshoot },
            { C::scale_y, { { 0, 1 }, { 0.32, 1.08 }, { 0.58, 0.92 }, { 1, 1 } }, 2, E::overshoot } },
        { { MarkShape::heart, 0.92, 0.12, 0.2, 0.34, 0.06, 1, 0.0, heart_pink },
            { MarkShape::heart, 0.08, 0.22, 0.15, 0.3, -0.06, 1, 0.5, heart_pink } } },
    // A poke: squashed at once, then a wobble that dies out, then a short still moment.
    { "click", 1000, 24, 0.45,
        { { C::scale_x,
              { { 0, 1 }, { 0.08, 1.16 }, { 0.2, 0.92 }, { 0.32, 1.06 }, { 0.44, 0.98 }, { 0.56, 1.01 },
                  { 0.7, 1 }, { 1, 1 } } },
            { C::scale_y,
                { { 0, 1 }, { 0.08, 0.82 }, { 0.2, 1.1 }, { 0.32, 0.95 }, { 0.44, 1.02 }, { 0.56, 0.995 },
                    { 0.7, 1 }, { 1, 1 } } },
            { C::translate_y, { { 0, 0 }, { 0.2, -0.05 }, { 0.32, 0 }, { 1, 0 } } },
            { C::rotate, { { 0, 0 }, { 0.2, -4 }, { 0.32, 3 }, { 0.44, -1.5 }, { 0.56, 0 }, { 1, 0 } } } },
        { { MarkShape::spark, 0.1, 0.05, 0.16, 0.12, -0.08, 1, 0.27, spark_gold },
            { MarkShape::spark, 0.9, 0.0, 0.13, 0.12, 0.08, 1, 0.27, spark_gold },
            { MarkShape::spark, 1.0, 0.35, 0.09, 0.08, 0.1, 1, 0.22, spark_gold } } },
    // Lying low with the head drooped, breathing slowly; two "Z"s drift up in turn.
    { "sleep", 3000, 24, 0.45,
        { { C::translate_y, { { 0, 0 }, { 0.5, 0.01 }, { 1, 0 } } },
            { C::scale_x, { { 0, 1.06 }, { 0.5, 1.09 }, { 1, 1.06 } } },
            { C::scale_y, { { 0, 0.88 }, { 0.5, 0.855 }, { 1, 0.88 } } },
            { C::rotate, { { 0, -3 }, { 1, -3 } } },
            { C::bend, { { 0, 10 }, { 0.5, 13 }, { 1, 10 } } } },
        { { MarkShape::letter_z, 0.84, 0.1, 0.18, 0.36, 0.12, 2, 0.0, sleep_blue },
            { MarkShape::letter_z, 0.84, 0.1, 0.13, 0.36, 0.12, 2, 0.5, sleep_blue } } },
    // Peers ahead, turns round to peer the other way, turns back. A turn narrows the pet and
    // mirrors it at half width, so it never thins to a sliver.
    { "look", 2500, 24, 0.5,
        { { C::scale_x,
              { { 0, 1 }, { 0.36, 1 }, { 0.4, 0.5 }, { 0.4, -0.5 }, { 0.44, -1 }, { 0.86, -1 }, { 0.9, -0.5 },
                  { 0.9, 0.5 }, { 0.94, 1 }, { 1, 1 } } },
            { C::lean, { { 0, 0 }, { 0.12, 0.06 }, { 0.3, 0.06 }, { 0.4, 0 }, { 0.56, 0.06 }, { 0.78, 0.06 }, { 0.9, 0 }, { 1, 0 } } },
            { C::bend, { { 0, 0 }, { 0.12, 5 }, { 0.3, 5 }, { 0.4, 0 }, { 0.56, 5 }, { 0.78, 5 }, { 0.9, 0 }, { 1, 0 } } },
            { C::translate_y, { { 0, 0 }, { 0.36, 0 }, { 0.4, -0.03 }, { 0.44, 0 }, { 0.86, 0 }, { 0.9, -0.03 }, { 0.94, 0 }, { 1, 0 } } } },
        {} },
    { "rest", 2500, 24, 0.45,
        { { C::translate_y, { { 0, 0 }, { 0.5, 0.008 }, { 1, 0 } } },
            { C::rotate, { { 0, -1.2 }, { 0.5, 1.2 }, { 1, -1.2 } } },
            { C::scale_x, { { 0, 1.05 }, { 0.5, 1.065 }, { 1, 1.05 } } },
            { C::scale_y, { { 0, 0.92 }, { 0.5, 0.9 }, { 1, 0.92 } } },
            { C::bend, { { 0, 2.5 }, { 0.5, 4.5 }, { 1, 2.5 } } } },
        {} },
    // A long low bow with the head down, then tall on tiptoe leaning back, then settle.
    { "stretch", 2500, 24, 0.45,
        { { C::scale_x,
              { { 0, 1 }, { 0.1, 1.04 }, { 0.28, 1.18 }, { 0.42, 1.18 }, { 0.58, 0.9 }, { 0.72, 0.9 },
                  { 0.86, 1.02 }, { 1, 1 } } },
            { C::scale_y,
                { { 0, 1 }, { 0.1, 0.96 }, { 0.28, 0.86 }, { 0.42, 0.86 }, { 0.58, 1.16 }, { 0.72, 1.16 },
                    { 0.86, 0.99 }, { 1, 1 } } },
            { C::bend, { { 0, 0 }, { 0.28, 12 }, { 0.42, 12 }, { 0.58, -6 }, { 0.72, -6 }, { 0.86, 0 }, { 1, 0 } } },
            { C::rotate, { { 0, 0 }, { 0.58, 0 }, { 0.63, -1.5 }, { 0.68, 1.5 }, { 0.72, 0 }, { 1, 0 } } } },
        {} },
    // Two pecks: the upper body dips, nibbles, comes back up.
    { "eat", 1500, 24, 0.55,
        { { C::bend, { { 0, 0 }, { 0.3, 34 }, { 0.42, 27 }, { 0.54, 34 }, { 0.8, 0 }, { 1, 0 } }, 2 },
            { C::lean, { { 0, 0 }, { 0.3, 0.06 }, { 0.54, 0.06 }, { 0.8, 0 }, { 1, 0 } }, 2 },
            { C::translate_y, { { 0, 0 }, { 0.3, 0.015 }, { 0.8, 0 }, { 1, 0 } }, 2 },
            { C::scale_y, { { 0, 1 }, { 0.3, 0.97 }, { 0.8, 1 }, { 1, 1 } }, 2 } },
        {} },
    // A wet-dog shake that dies out, the upper body lagging behind the hips.
    { "shake", 1500, 30, 0.5,
        { { C::rotate,
              { { 0, 0 }, { 0.06, 9 }, { 0.14, -9 }, { 0.22, 9 }, { 0.3, -9 }, { 0.38, 7 }, { 0.46, -5 },
                  { 0.54, 2.5 }, { 0.62, 0 }, { 1, 0 } } },
            { C::translate_x,
                { { 0, 0 }, { 0.06, -0.03 }, { 0.14, 0.03 }, { 0.22, -0.03 }, { 0.3, 0.03 }, { 0.38, -0.02 },
                    { 0.46, 0.015 }, { 0.54, -0.007 }, { 0.62, 0 }, { 1, 0 } } },
            { C::bend,
                { { 0, 0 }, { 0.1, -6 }, { 0.18, 6 }, { 0.26, -6 }, { 0.34, 6 }, { 0.42, -4 }, { 0.5, 3 },
                    { 0.58, -1 }, { 0.66, 0 }, { 1, 0 } } },
            { C::scale_y, { { 0, 1 }, { 0.04, 0.95 }, { 0.62, 0.98 }, { 0.8, 1 }, { 1, 1 } } } },
        {} },
};

double cubic_bezier(double x1, double y1, double x2, double y2, double x)
{
    auto curve = [](double a, double b, double s) {
        double const r = 1 - s;
        return 3 * r * r * s * a + 3 * r * s * s * b + s * s * s;
    };
    // x(s) rises monotonically for these control points: bisect for s, then read y.
    double low = 0;
    double high = 1;
    for (int step = 0; step < 40; ++step) {
        double const middle = (low + high) / 2;
        (curve(x1, x2, middle) < x ? low : high) = middle;
    }
    return curve(y1, y2, (low + high) / 2);
}

double eased(Ease ease, double s)
{
    switch (ease) {
    case Ease::linear:
        return s;
    case Ease::overshoot:
        return cubic_bezier(0.2, 0.82, 0.28, 1.08, s);
    case Ease::in_out:
        break;
    }
    return 0.5 - 0.5 * std::cos(std::numbers::pi * s);
}

double cycle_phase(double time, int cycles, double phase)
{
    double const u = time * cycles + phase;
    return u - std::floor(u);
}

}

std::span<Motion const> motions()
{
    return motion_table;
}

Motion const* find_motion(std::string_view key)
{
    auto const found = std::ranges::find(motion_table, key, &Motion::key);
    return found == motion_table.end() ? nullptr : &*found;
}

int frame_count(Motion const& motion)
{
    return motion.duration_ms * motion.fps / 1000;
}

double rest_value(Channel channel)
{
    return channel == Channel::scale_x || channel == Channel::scale_y ? 1.0 : 0.0;
}

double sample(Track const& track, double time)
{
    auto const& keys = track.keys;
    double const u = cycle_phase(time, track.cycles, 0);
    auto next = std::ranges::upper_bound(keys, u, {}, &KeyFrame::at);
    if (next == keys.begin())
        return keys.front().value;
    if (next == keys.end())
        return keys.back().value;
    auto const previous = std::prev(next);
    double const span = next->at - previous->at;
    double const s = span > 0 ? (u - previous->at) / span : 1.0;
    return previous->value + (next->value - previous->value) * eased(track.ease, s);
}

Pose pose_at(Motion const& motion, double time)
{
    Pose pose {};
    for (int channel = 0; channel < channel_count; ++channel)
        pose.values[channel] = rest_value(static_cast<Channel>(channel));
    for (auto const& track : motion.tracks)
        pose.values[static_cast<int>(track.channel)] = sample(track, time);
    return pose;
}

MarkState mark_at(Mark const& mark, double time)
{
    // Fades in over the first 35% of the cycle and out over the rest, like the page's "Z".
    constexpr double fade_in = 0.35;
    double const u = cycle_phase(time, mark.cycles, mark.phase);
    double const travel = eased(Ease::in_out, u);
    double const opacity = u < fade_in ? eased(Ease::in_out, u / fade_in) : eased(Ease::in_out, (1 - u) / (1 - fade_in));
    return MarkState {
        .x = mark.x + mark.drift_x * travel,
        .y = mark.y - mark.rise * travel,
        .scale = 0.9 + 0.28 * travel,
        .opacity = opacity,
    };
}

}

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

// Each loop, as key frames. Hops squash on the ground and stretch in the air; walking legs step
// in turn, set a while set b is on the ground; the body is highest over a straight leg.
std::vector<Motion> const motion_table {
    // Breathing, with the weight shifting from one side to the other.
    { "idle", 2000, 24,
        { { C::scale_x, { { 0, 1 }, { 0.5, 1.014 }, { 1, 1 } } },
            { C::scale_y, { { 0, 1 }, { 0.5, 0.978 }, { 1, 1 } } },
            { C::shift, { { 0, -0.014 }, { 0.5, 0.014 }, { 1, -0.014 } } },
            { C::head_pitch, { { 0, -2 }, { 0.5, 3 }, { 1, -2 } } },
            { C::tail, { { 0, -6 }, { 0.5, 6 }, { 1, -6 } } } },
        {} },
    { "walk", 1000, 24,
        { { C::swing_a, { { 0, -24 }, { 0.5, 24 }, { 1, -24 } }, 2 },
            { C::swing_b, { { 0, 24 }, { 0.5, -24 }, { 1, 24 } }, 2 },
            { C::lift_a, { { 0, 0 }, { 0.25, 1 }, { 0.5, 0 }, { 1, 0 } }, 2 },
            { C::lift_b, { { 0, 0 }, { 0.5, 0 }, { 0.75, 1 }, { 1, 0 } }, 2 },
            { C::rise, { { 0, 0 }, { 0.25, -0.035 }, { 0.5, 0 }, { 0.75, -0.035 }, { 1, 0 } }, 2 },
            // The head leads: it dips and comes up a little before the body.
            { C::head_pitch, { { 0, 4 }, { 0.15, -4 }, { 0.5, 4 }, { 0.65, -4 }, { 1, 4 } }, 2 },
            { C::shift, { { 0, 0 }, { 0.25, 0.015 }, { 0.5, 0 }, { 0.75, 0.015 }, { 1, 0 } }, 2 },
            { C::tail, { { 0, -10 }, { 0.5, 10 }, { 1, -10 } }, 2 } },
        {} },
    { "run", 1000, 30,
        { { C::swing_a, { { 0, -36 }, { 0.5, 36 }, { 1, -36 } }, 3 },
            { C::swing_b, { { 0, 36 }, { 0.5, -36 }, { 1, 36 } }, 3 },
            { C::lift_a, { { 0, 0 }, { 0.25, 1.3 }, { 0.5, 0 }, { 1, 0 } }, 3 },
            { C::lift_b, { { 0, 0 }, { 0.5, 0 }, { 0.75, 1.3 }, { 1, 0 } }, 3 },
            { C::rise, { { 0, 0 }, { 0.25, -0.07 }, { 0.5, 0 }, { 0.75, -0.07 }, { 1, 0 } }, 3 },
            // The spine flexes and stretches with each bound, the head reaching ahead.
            { C::bend, { { 0, 7 }, { 0.5, -7 }, { 1, 7 } }, 3 },
            { C::head_pitch, { { 0, 8 }, { 0.4, -6 }, { 1, 8 } }, 3 },
            { C::shift, { { 0, 0.02 }, { 0.5, 0.04 }, { 1, 0.02 } }, 3 },
            { C::tail, { { 0, 5 }, { 0.5, 20 }, { 1, 5 } }, 3 } },
        {} },
    // Crouch, take off stretched with the legs tucked, a parabola through the top, land squashed,
    // settle.
    { "jump", 1500, 24,
        { { C::translate_y,
              { { 0, 0 }, { 0.24, 0 }, { 0.3, -0.11 }, { 0.37, -0.22 }, { 0.5, -0.3 }, { 0.63, -0.22 },
                  { 0.7, -0.11 }, { 0.76, 0 }, { 1, 0 } },
              1, E::linear },
            { C::rise, { { 0, 0 }, { 0.18, 0.07 }, { 0.26, -0.02 }, { 0.74, -0.02 }, { 0.82, 0.06 }, { 0.92, 0 }, { 1, 0 } } },
            { C::scale_x, { { 0, 1 }, { 0.18, 1.06 }, { 0.27, 0.94 }, { 0.5, 0.98 }, { 0.74, 0.95 }, { 0.81, 1.07 }, { 0.9, 0.99 }, { 1, 1 } } },
            { C::scale_y, { { 0, 1 }, { 0.18, 0.94 }, { 0.27, 1.07 }, { 0.5, 1.02 }, { 0.74, 1.05 }, { 0.81, 0.93 }, { 0.9, 1.01 }, { 1, 1 } } },
            { C::swing_a, { { 0, 0 }, { 0.26, 0 }, { 0.36, -28 }, { 0.66, -28 }, { 0.76, 0 }, { 1, 0 } } },
            { C::swing_b, { { 0, 0 }, { 0.26, 0 }, { 0.36, 28 }, { 0.66, 28 }, { 0.76, 0 }, { 1, 0 } } },
            { C::lift_a, { { 0, 0 }, { 0.26, 0 }, { 0.36, 0.7 }, { 0.66, 0.7 }, { 0.76, 0 }, { 1, 0 } } },
            { C::lift_b, { { 0, 0 }, { 0.26, 0 }, { 0.36, 0.7 }, { 0.66, 0.7 }, { 0.76, 0 }, { 1, 0 } } },
            { C::head_pitch, { { 0, 0 }, { 0.18, 10 }, { 0.3, -12 }, { 0.62, -6 }, { 0.8, 10 }, { 0.92, 0 }, { 1, 0 } } },
            { C::tail, { { 0, 0 }, { 0.18, -10 }, { 0.35, 30 }, { 0.7, 20 }, { 0.85, 0 }, { 1, 0 } } } },
        {} },
    { "happy", 1500, 24,
        { { C::translate_y, { { 0, 0 }, { 0.38, -0.15 }, { 0.7, -0.03 }, { 1, 0 } }, 2, E::overshoot },
            { C::rotate, { { 0, -4 }, { 0.38, 6 }, { 0.7, -6 }, { 1, -4 } }, 2, E::overshoot },
            { C::scale_x, { { 0, 1 }, { 0.32, 0.95 }, { 0.58, 1.06 }, { 1, 1 } }, 2, E::overshoot },
            { C::scale_y, { { 0, 1 }, { 0.32, 1.06 }, { 0.58, 0.94 }, { 1, 1 } }, 2, E::overshoot },
            { C::head_pitch, { { 0, 0 }, { 0.38, -12 }, { 0.7, 4 }, { 1, 0 } }, 2 },
            { C::bend, { { 0, 0 }, { 0.38, -6 }, { 0.7, 4 }, { 1, 0 } }, 2 },
            { C::tail, { { 0, -15 }, { 0.5, 30 }, { 1, -15 } }, 4 } },
        { { MarkShape::heart, 0.92, 0.12, 0.2, 0.34, 0.06, 1, 0.0, heart_pink },
            { MarkShape::heart, 0.08, 0.22, 0.15, 0.3, -0.06, 1, 0.5, heart_pink } } },
    // A poke: squashed at once, the head flinching, then a wobble that dies out, then a still moment.
    { "click", 1000, 24,
        { { C::scale_x,
              { { 0, 1 }, { 0.08, 1.12 }, { 0.2, 0.94 }, { 0.32, 1.05 }, { 0.44, 0.98 }, { 0.56, 1.01 },
                  { 0.7, 1 }, { 1, 1 } } },
            { C::scale_y,
                { { 0, 1 }, { 0.08, 0.86 }, { 0.2, 1.08 }, { 0.32, 0.96 }, { 0.44, 1.02 }, { 0.56, 0.995 },
                    { 0.7, 1 }, { 1, 1 } } },
            { C::translate_y, { { 0, 0 }, { 0.2, -0.05 }, { 0.32, 0 }, { 1, 0 } } },
            { C::head_pitch, { { 0, 0 }, { 0.08, -12 }, { 0.2, 8 }, { 0.32, -4 }, { 0.44, 2 }, { 0.56, 0 }, { 1, 0 } } },
            { C::bend, { { 0, 0 }, { 0.08, 8 }, { 0.2, -5 }, { 0.32, 2 }, { 0.44, 0 }, { 1, 0 } } },
            { C::tail, { { 0, 0 }, { 0.08, 35 }, { 0.3, 10 }, { 0.56, 0 }, { 1, 0 } } } },
        { { MarkShape::spark, 0.1, 0.05, 0.16, 0.12, -0.08, 1, 0.27, spark_gold },
            { MarkShape::spark, 0.9, 0.0, 0.13, 0.12, 0.08, 1, 0.27, spark_gold },
            { MarkShape::spark, 1.0, 0.35, 0.09, 0.08, 0.1, 1, 0.22, spark_gold } } },
    // Lying down curled, the head resting low and the tail wrapped, breathing slowly; two "Z"s
    // drift up in turn.
    { "sleep", 3000, 24,
        { { C::lie, { { 0, 1 }, { 1, 1 } } },
            { C::bend, { { 0, 16 }, { 0.5, 18 }, { 1, 16 } } },
            { C::head_down, { { 0, 0.3 }, { 0.5, 0.34 }, { 1, 0.3 } } },
            { C::head_pitch, { { 0, 20 }, { 1, 20 } } },
            { C::tail, { { 0, -30 }, { 1, -30 } } },
            { C::scale_x, { { 0, 1 }, { 0.5, 1.012 }, { 1, 1 } } },
            { C::scale_y, { { 0, 1 }, { 0.5, 0.965 }, { 1, 1 } } } },
        { { MarkShape::letter_z, 0.86, 0.5, 0.18, 0.36, 0.12, 2, 0.0, sleep_blue },
            { MarkShape::letter_z, 0.86, 0.5, 0.13, 0.36, 0.12, 2, 0.5, sleep_blue } } },
    // The head turns towards the viewer and back, then looks up and back; the body stays.
    { "look", 2500, 24,
        { { C::head_turn, { { 0, 0 }, { 0.1, 0 }, { 0.24, 1 }, { 0.48, 1 }, { 0.62, 0 }, { 1, 0 } } },
            { C::head_pitch, { { 0, 0 }, { 0.24, -6 }, { 0.48, -6 }, { 0.62, 0 }, { 0.7, -16 }, { 0.88, -16 }, { 1, 0 } } },
            { C::tail, { { 0, 0 }, { 0.3, 12 }, { 0.6, 0 }, { 0.8, 10 }, { 1, 0 } } } },
        {} },
    // Lying still, breathing.
    { "rest", 2500, 24,
        { { C::lie, { { 0, 0.85 }, { 1, 0.85 } } },
            { C::bend, { { 0, 5 }, { 0.5, 6 }, { 1, 5 } } },
            { C::head_pitch, { { 0, 10 }, { 0.5, 12 }, { 1, 10 } } },
            { C::tail, { { 0, -20 }, { 1, -20 } } },
            { C::scale_x, { { 0, 1 }, { 0.5, 1.01 }, { 1, 1 } } },
            { C::scale_y, { { 0, 1 }, { 0.5, 0.972 }, { 1, 1 } } } },
        {} },
    // The front goes down and forward with the back up and the head raised, then the reverse.
    { "stretch", 2500, 24,
        { { C::bow, { { 0, 0 }, { 0.1, 0.15 }, { 0.28, 1 }, { 0.42, 1 }, { 0.58, -0.9 }, { 0.72, -0.9 }, { 0.86, 0 }, { 1, 0 } } },
            { C::head_pitch, { { 0, 0 }, { 0.28, -18 }, { 0.42, -18 }, { 0.58, 8 }, { 0.72, 8 }, { 0.86, 0 }, { 1, 0 } } },
            { C::tail, { { 0, 0 }, { 0.28, 35 }, { 0.42, 35 }, { 0.58, -10 }, { 0.72, -10 }, { 0.86, 0 }, { 1, 0 } } } },
        {} },
    // Two pecks: the head goes down to the ground, nibbles, comes back up.
    { "eat", 1500, 24,
        { { C::head_down, { { 0, 0 }, { 0.3, 1 }, { 0.42, 0.8 }, { 0.54, 1 }, { 0.8, 0 }, { 1, 0 } }, 2 },
            { C::bend, { { 0, 0 }, { 0.3, 8 }, { 0.54, 8 }, { 0.8, 0 }, { 1, 0 } }, 2 },
            { C::tail, { { 0, 0 }, { 0.3, 15 }, { 0.8, 0 }, { 1, 0 } }, 2 } },
        {} },
    // A wet-dog shake: a wave runs from head to tail, the head and tail swinging against each
    // other, and dies out.
    { "shake", 1500, 30,
        { { C::wave, { { 0, 0 }, { 0.06, 0.07 }, { 0.45, 0.06 }, { 0.62, 0.02 }, { 0.72, 0 }, { 1, 0 } } },
            { C::head_pitch,
                { { 0, 0 }, { 0.06, 14 }, { 0.14, -14 }, { 0.22, 14 }, { 0.3, -14 }, { 0.38, 10 }, { 0.46, -7 },
                    { 0.54, 3 }, { 0.62, 0 }, { 1, 0 } } },
            { C::tail,
                { { 0, 0 }, { 0.06, -25 }, { 0.14, 25 }, { 0.22, -25 }, { 0.3, 25 }, { 0.38, -18 }, { 0.46, 12 },
                    { 0.54, -5 }, { 0.62, 0 }, { 1, 0 } } },
            { C::scale_y, { { 0, 1 }, { 0.04, 0.96 }, { 0.62, 0.98 }, { 0.8, 1 }, { 1, 1 } } } },
        {}, 8 },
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

double wave_phase(Motion const& motion, double time)
{
    return cycle_phase(time, motion.wave_cycles, 0);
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

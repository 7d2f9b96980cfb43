#pragma once
// The motion of each action, as data: per channel a looping track of key frames, plus the marks
// (a "Z", hearts, sparks) that drift over the pet. Nothing here draws.

#include <array>
#include <span>
#include <string_view>
#include <vector>

namespace zub::render {

// Translations are fractions of the pet's height, angles are degrees (positive turns clockwise
// on screen), scales are factors about the pet's feet. `bend` turns the upper part of the pet
// about its hinge; `lean` slides the upper part sideways (a head turned to look).
enum class Channel { translate_x, translate_y, rotate, scale_x, scale_y, bend, lean, count };
constexpr int channel_count = static_cast<int>(Channel::count);

// The easing of each stretch between two key frames. `overshoot` is the springy curve
// cubic-bezier(0.2, 0.82, 0.28, 1.08) the page uses for its hops.
enum class Ease { in_out, linear, overshoot };

struct KeyFrame {
    double at; // 0 to 1 within one cycle of the track
    double value;
};

// A track plays its key frames `cycles` times over the clip; its first frame is at 0 and its
// last at 1 with the same value, so every track ends where it began.
struct Track {
    Channel channel;
    std::vector<KeyFrame> keys;
    int cycles = 1;
    Ease ease = Ease::in_out;
};

enum class MarkShape { letter_z, heart, spark };

// A mark rises from its place, growing, and fades in over the first 35% of its cycle and out
// after: the page's drifting "Z". Places are fractions of the pet's box from its top left.
struct Mark {
    MarkShape shape;
    double x;
    double y;
    double size;   // fraction of the pet's height
    double rise;   // how far it drifts up over a cycle, fraction of the pet's height
    double drift_x; // sideways drift over a cycle
    int cycles;
    double phase; // 0 to 1: where in its cycle the mark is at the clip's start
    std::array<unsigned char, 4> bgra; // straight colour; alpha is the mark's full opacity
};

struct Motion {
    std::string_view key;
    int duration_ms;
    int fps;
    double hinge; // height of the bend's hinge, fraction of the pet's height from its top
    std::vector<Track> tracks; // a channel without a track stays at rest
    std::vector<Mark> marks;
};

struct Pose {
    std::array<double, channel_count> values;
    double operator[](Channel channel) const { return values[static_cast<int>(channel)]; }
};

struct MarkState {
    double x; // fractions of the pet's box, as the mark's place
    double y;
    double scale; // of `size`
    double opacity; // 0 to 1, of the mark's own alpha
};

std::span<Motion const> motions();
Motion const* find_motion(std::string_view key);

int frame_count(Motion const& motion);
double rest_value(Channel channel);
double sample(Track const& track, double time); // time 0 to 1 over the clip
Pose pose_at(Motion const& motion, double time);
MarkState mark_at(Mark const& mark, double time);

}

#pragma once
// The motion of each action, as data: per channel a looping track of key frames, plus the marks
// (a "Z", hearts, sparks) that drift over the pet. Nothing here draws.

#include <array>
#include <span>
#include <string_view>
#include <vector>

namespace zub::render {

// The whole-body channels move the deformed pet about its feet: translations are fractions of
// the pet's height, angles degrees (positive turns clockwise on screen), scales factors. The
// body channels pose the handles found on the pet's own shape before the mesh follows them:
// - rise, shift: the body moves (fraction of height, up is negative) while the feet stay;
// - bend: the spine curls, both ends down (degrees at each end);
// - head_pitch: the head turns about the neck, nose down (degrees); head_turn (0 to 1) turns it
//   towards the viewer; head_down (0 to 1) brings it to the ground;
// - bow: 1 lowers the front and reaches forward, -1 lowers the back;
// - swing_a, swing_b: the two sets of legs swing forward (degrees); lift_a, lift_b raise their
//   feet (0 to 1);
// - tail: the tail turns up (degrees); wave: a wave runs from head to tail (fraction of height);
// - lie: the pet lowers itself to the ground and spreads (0 to 1).
enum class Channel {
    translate_x,
    translate_y,
    rotate,
    scale_x,
    scale_y,
    rise,
    shift,
    bend,
    head_pitch,
    head_turn,
    head_down,
    bow,
    swing_a,
    swing_b,
    lift_a,
    lift_b,
    tail,
    wave,
    lie,
    count
};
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
    std::vector<Track> tracks; // a channel without a track stays at rest
    std::vector<Mark> marks;
    int wave_cycles = 0; // how often the wave runs over the clip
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
double wave_phase(Motion const& motion, double time); // 0 to 1
MarkState mark_at(Mark const& mark, double time);

}

#pragma once
// One action of a pet, rendered as a short seamless loop with a transparent background.

#include "render/frame_sheet.h"
#include "result.h"

#include <filesystem>
#include <opencv2/core.hpp>
#include <string_view>

namespace zub::render {

struct ClipInfo {
    int duration_ms;
    int fps;
    int frames;
    int width;
    int height;
    FrameSheet sheet; // empty when no sheet was asked for
};

// The action keys a motion exists for: idle, walk, run, jump, happy, click, sleep, look,
// rest, stretch, eat, shake.
bool has_motion(std::string_view action_key);

// Renders the loop of one action for a cut-out pet picture (BGRA): a WebM, VP9 with alpha
// (yuva420p), at most 512 px, 1 to 3 s at 24 to 30 fps, and its first frame as a poster PNG.
// Unless `sheet_path` is empty, the same frames also go on a frame sheet (a PNG; a player
// shows them without a video decoder), at most sheet_side px a side.
// Writes the paths as given; the caller picks temporary names and renames them into place.
// Safe to call from several threads at once; each call encodes on one thread.
Expected<ClipInfo> render_action(cv::Mat const& pet_bgra, std::string_view action_key,
    std::filesystem::path const& webm_path, std::filesystem::path const& poster_path,
    std::filesystem::path const& sheet_path = {});

// The side of a whole frame on a sheet: no bigger than the desktop pet draws a clip.
inline constexpr int sheet_side = 256;

}

#pragma once
// The commands the page may call through the bridge, as pure logic over a WindowHost.

#include "geometry.h"
#include "platform/window_host.h"
#include "result.h"
#include "save_queue.h"

#include <functional>
#include <span>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zub {

inline constexpr ScreenSize fallback_window_size { 280, 280 };
inline constexpr ScreenRect fallback_work_area { 0, 0, 1920, 1080 };
// The page reports at most this many input rectangles (sprite, bubble, menu and room to spare).
inline constexpr size_t max_input_rects = 16;
// No rectangle side beyond this many pixels: larger than any window the pet has.
inline constexpr uint32_t max_input_rect_side = 16384;

// While the page waits for the desktop to change (wait_desktop_change), the pointer is looked
// at this often, unless the window system tells of each change; no wait lasts longer than
// the other.
inline constexpr unsigned desktop_watch_ms = 33;
// Where the window system tells of every change, the look that makes sure, this often.
inline constexpr unsigned desktop_told_watch_ms = 100;
inline constexpr int32_t longest_desktop_wait_ms = 2000;

// Halves away from zero, saturated to 32 bits, NaN as 0.
int32_t round_cursor_coordinate(double);

ScreenRect current_work_area(WindowHost&);

// Lower bound first, upper bound last: a window larger than the work area ends left of / above it.
ScreenPoint clamp_window_position(ScreenPoint requested, ScreenSize window, ScreenRect work_area);

// The corner nearest to the requested one at which the whole window lies on the monitors'
// work areas; where it fits on none, the single-area clamp against `current_area`.
ScreenPoint clamp_window_position(ScreenPoint requested, ScreenSize window, std::span<MonitorArea const> monitors, ScreenRect current_area);

// Answers one of the commands that finish at once: the result as compact JSON text, or the
// error text for the page. Saves are not among them (see answer_call).
Expected<std::string> handle_command(std::string_view command, nlohmann::json const& args, WindowHost&);

// The `state` argument of save_pet_state, checked by the reading rules.
Expected<SavedPetState> save_request(std::string_view command, nlohmann::json const& args);
Expected<SavedPetState> save_request_from_text(std::string_view command, std::string_view args_text);

using Reply = std::function<void(Expected<std::string>)>;

// Answers any call, its arguments as the page wrote them, through `reply`: at once, or
// for a save once its file is in place, which the queue's thread reports, or for a
// wait_desktop_change once the desktop differs from the page's snapshot or its wait is over. A save's
// arguments are read on the queue's thread too: they may hold a picture of megabytes.
void answer_call(std::string_view command, std::string args_text, WindowHost&, SaveQueue&, Reply);

// Gives a posted call's whole message once it has arrived, or why it did not.
using PostedMessage = std::function<Expected<std::string>()>;

// Answers a call the bridge posted as a request (see bridge.h): the message is awaited,
// checked for the launch's key and read on the save queue's thread; only saves come this way.
void answer_posted_call(PostedMessage, std::string key, SaveQueue&, Reply);

}

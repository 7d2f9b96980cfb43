#pragma once
// The commands the page may call through the bridge, as pure logic over a WindowHost.

#include "geometry.h"
#include "platform/window_host.h"
#include "result.h"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zub {

inline constexpr ScreenSize fallback_window_size { 280, 280 };
inline constexpr ScreenRect fallback_work_area { 0, 0, 1920, 1080 };

// Halves away from zero, saturated to 32 bits, NaN as 0.
int32_t round_cursor_coordinate(double);

ScreenRect current_work_area(WindowHost&);

// Lower bound first, upper bound last: a window larger than the work area ends left of / above it.
ScreenPoint clamp_window_position(ScreenPoint requested, ScreenSize window, ScreenRect work_area);

// Answers one call: the result as compact JSON text, or the error text for the page.
Expected<std::string> handle_command(std::string_view command, nlohmann::json const& args, WindowHost&);

}

#pragma once
// Screen geometry in physical pixels of the virtual screen.

#include <cstdint>

namespace zub {

struct ScreenPoint {
    int32_t x { 0 };
    int32_t y { 0 };
    bool operator==(ScreenPoint const&) const = default;
};

struct ScreenSize {
    uint32_t width { 0 };
    uint32_t height { 0 };
    bool operator==(ScreenSize const&) const = default;
};

struct ScreenRect {
    int32_t x { 0 };
    int32_t y { 0 };
    uint32_t width { 0 };
    uint32_t height { 0 };
    bool operator==(ScreenRect const&) const = default;
};

// One monitor: its whole area and the part of it not taken by panels and docks.
struct MonitorArea {
    ScreenRect geometry;
    ScreenRect work_area;
    bool operator==(MonitorArea const&) const = default;
};

// A rectangle inside the pet window, from its top-left corner, in physical pixels.
struct WindowRect {
    int32_t x { 0 };
    int32_t y { 0 };
    uint32_t width { 0 };
    uint32_t height { 0 };
    bool operator==(WindowRect const&) const = default;
};

// The cursor as the window system reports it, before rounding.
struct CursorPosition {
    double x { 0 };
    double y { 0 };
};

}

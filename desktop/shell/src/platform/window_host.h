#pragma once
// The narrow view of the pet window and the desktop that the commands need.
// The GTK implementation lives beside this file; tests use a fake.

#include "../geometry.h"
#include "result.h"

#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace zub {

class WindowHost {
public:
    virtual ~WindowHost() = default;

    virtual Expected<CursorPosition> cursor_position() = 0;
    virtual Expected<ScreenPoint> outer_position() = 0;
    virtual Expected<ScreenSize> outer_size() = 0;
    // Work area of the monitor that holds the window (largest overlap, else nearest).
    virtual Expected<ScreenRect> monitor_work_area() = 0;
    // Every monitor, physical pixels; empty when the window system tells none.
    virtual std::vector<MonitorArea> monitors() = 0;
    // False where the window system tells the pointer's place only over the pet's own
    // surface (Wayland): the cursor then reported is not where the pointer is.
    virtual bool cursor_live() = 0;
    virtual Status set_outer_position(ScreenPoint) = 0;
    virtual Status hide() = 0;
    virtual Status set_always_on_top(bool) = 0;
    // Pointer input reaches the window only inside these rectangles; where the window
    // system cannot shape input, or nothing composites the window, all of it stays clickable.
    virtual Status set_input_region(std::span<WindowRect const>) = 0;
    // Where the window system tells of every change a snapshot shows (the pointer's moves
    // included), runs `changed` once, soon after the next one, unless `owner` is gone by
    // then, and returns true; false where it does not, and the desktop must be looked at
    // every so often instead.
    virtual bool on_next_desktop_change(std::weak_ptr<void const> /*owner*/, std::function<void()> /*changed*/) { return false; }
    // Runs `step` once, `ms` milliseconds from now, on the thread that handles the page's calls.
    virtual void after(unsigned ms, std::function<void()> step) = 0;
    // Starts the shutdown; the event loop ends the process with this code.
    virtual void request_exit(int code) = 0;
};

}

#pragma once
// Which GDK backend the pet opens when the user has not chosen one (GDK_BACKEND).

#include <string_view>

namespace zub {

struct Session {
    bool wayland_display { false }; // WAYLAND_DISPLAY names a compositor
    bool x_display { false }; // DISPLAY names an X server (XWayland on a Wayland session)
    bool layer_shell { false }; // the compositor offers zwlr_layer_shell_v1
};

// Wayland where the compositor lets a surface place itself (layer shell); X11 (XWayland)
// where it does not; Wayland when there is no X server at all. The other backend stays
// allowed second, so a missing one never ends the program.
std::string_view allowed_backends(Session const&);

// Reads the environment and asks the compositor for its globals; sets GDK's allowed
// backends unless GDK_BACKEND is set.
void choose_backend();

}

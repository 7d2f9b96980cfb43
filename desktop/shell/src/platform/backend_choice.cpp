/*
 * Settles the order in which GDK tries Wayland and X11, from two environment variables and, where
 * a Wayland display is named, a short connection of its own to the compositor. It has to run
 * before GTK opens its display, because GDK consults the list at that moment.
 */
#include "backend_choice.h"

#include <cstdlib>
#include <cstring>
#include <gdk/gdk.h>
#include <string>
#include <wayland-client.h>

namespace zub {

namespace {

bool is_set(char const* name)
{
    auto const* value = std::getenv(name);
    return value && *value;
}

// One round trip to the compositor: does it list the layer shell among its globals?
bool compositor_offers_layer_shell()
{
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return false;
    bool offered = false;
    wl_registry* registry = wl_display_get_registry(display);
    static wl_registry_listener const listener {
        [](void* data, wl_registry*, uint32_t, char const* interface, uint32_t) {
            if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0)
                *static_cast<bool*>(data) = true;
        },
        [](void*, wl_registry*, uint32_t) {},
    };
    wl_registry_add_listener(registry, &listener, &offered);
    // The registry's globals arrive during this round trip, so `offered` has its final value once
    // it returns.
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return offered;
}

}

std::string_view allowed_backends(Session const& session)
{
    // With both displays set and no layer shell, X11 comes first; without DISPLAY the same
    // compositor gets Wayland first.
    if (session.wayland_display && (session.layer_shell || !session.x_display))
        return "wayland,x11";
    return "x11,wayland";
}

void choose_backend()
{
    if (std::getenv("GDK_BACKEND"))
        return;
    Session session;
    session.wayland_display = is_set("WAYLAND_DISPLAY");
    session.x_display = is_set("DISPLAY");
    session.layer_shell = session.wayland_display && compositor_offers_layer_shell();
    gdk_set_allowed_backends(std::string(allowed_backends(session)).c_str());
}

}

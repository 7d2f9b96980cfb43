#pragma once
// Tells a page that waits for the desktop to change when it may have changed, where the
// window system sends a notice of every such change (X11): the pointer's moves anywhere on
// the screen (XInput 2 raw motion, asked for only while someone waits), the pet window's
// configure notices, the root window's properties (the work area) and the monitors. The
// waits then look at the desktop only when something happened, instead of 30 times a second.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace zub {

class DesktopNotices {
public:
    // Nothing is told where the display is not X11 or has no XInput 2: available() is false.
    explicit DesktopNotices(GtkWindow*);
    ~DesktopNotices();
    DesktopNotices(DesktopNotices const&) = delete;
    DesktopNotices& operator=(DesktopNotices const&) = delete;

    bool available() const { return m_xi_opcode >= 0; }

    // Runs `changed` once, from the main loop, after the next notice, unless `owner` is gone.
    void on_next_change(std::weak_ptr<void const> owner, std::function<void()> changed);

private:
    static GdkFilterReturn on_event(GdkXEvent*, GdkEvent*, gpointer);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer);
    static void on_monitors_changed(GdkScreen*, gpointer);

    void select_pointer_moves(bool);
    void noticed();
    void tell_watchers();

    GtkWindow* m_window;
    GdkWindow* m_root { nullptr };
    int m_xi_opcode { -1 };
    bool m_selected { false };
    guint m_idle { 0 };
    std::vector<std::pair<std::weak_ptr<void const>, std::function<void()>>> m_watchers;
};

}

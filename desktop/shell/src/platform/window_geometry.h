#pragma once
// The pet window's outer rectangle and its monitor's work area, kept up to date from the
// window system's own notices (configure events, property changes on the window and the
// root, monitor changes) and from the shell's own moves, so that a snapshot 30 times a
// second asks the X server for nothing but the pointer.

#include <gtk/gtk.h>
#include <optional>
#include <vector>

namespace zub {

bool is_x11_display(GdkDisplay*);

class WindowGeometry {
public:
    explicit WindowGeometry(GtkWindow*);
    ~WindowGeometry();
    WindowGeometry(WindowGeometry const&) = delete;
    WindowGeometry& operator=(WindowGeometry const&) = delete;

    // In logical pixels; empty while the window is not realized.
    std::optional<GdkRectangle> frame();
    // Empty when no monitor holds the window.
    std::optional<GdkRectangle> work_area();

    struct Monitor {
        GdkRectangle geometry;
        GdkRectangle work_area;
    };
    // Every monitor, logical pixels.
    std::vector<Monitor> const& monitors();

    // The shell placed the frame's top-left corner here: a snapshot right after the move
    // must already see it, before the window manager's configure notice comes back. Until
    // that notice comes, or for half a second, notices of the places of earlier moves are
    // late ones and leave the place alone; a notice of any other place is a move by
    // someone else (the window manager, the user) and is taken.
    void moved_to(int x, int y);

    // Looks through the events already received, without waiting, for a work-area change
    // that has not been dispatched yet; call right after a round trip to the X server.
    void notice_queued_changes();

private:
    struct FrameOffsets {
        int left { 0 }, top { 0 }, right { 0 }, bottom { 0 };
    };
    struct PendingMove {
        int x, y;
        gint64 until_us; // monotonic
    };

    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer);
    static gboolean on_window_property(GtkWidget*, GdkEventProperty*, gpointer);
    static GdkFilterReturn on_root_event(GdkXEvent*, GdkEvent*, gpointer);
    static void on_monitors_changed(GdkScreen*, gpointer);

    void read_frame();
    void find_monitor();
    void forget_work_area()
    {
        m_work_area.reset();
        m_monitors.reset();
    }

    GtkWindow* m_window;
    GdkWindow* m_root { nullptr };
    bool m_x11 { false };
    FrameOffsets m_offsets;
    std::optional<GdkRectangle> m_frame;
    std::vector<PendingMove> m_pending_moves; // oldest first, the last one the newest
    GdkMonitor* m_monitor { nullptr };
    std::optional<GdkRectangle> m_work_area;
    std::optional<std::vector<Monitor>> m_monitors;
};

}

#include "window_geometry.h"

#include <algorithm>
#include <climits>
#include <gdk/gdkx.h>

namespace zub {

namespace {

// Long enough for a busy window manager to answer a move, short enough that a place it
// chose itself instead shows soon.
constexpr gint64 move_answer_us = 500'000;

Atom x_atom(GdkDisplay* display, char const* name)
{
    return gdk_x11_get_xatom_by_name_for_display(display, name);
}

bool is_work_area_change(GdkDisplay* display, XEvent const& event)
{
    if (event.type != PropertyNotify || event.xproperty.window != GDK_ROOT_WINDOW())
        return false;
    auto const atom = event.xproperty.atom;
    return atom == x_atom(display, "_NET_WORKAREA") || atom == x_atom(display, "_NET_CURRENT_DESKTOP");
}

int overlap_area(GdkRectangle const& a, GdkRectangle const& b)
{
    GdkRectangle both;
    return gdk_rectangle_intersect(&a, &b, &both) ? both.width * both.height : 0;
}

// Squared distance between the rectangles' centres, for a window that lies on no monitor.
long long centre_distance(GdkRectangle const& a, GdkRectangle const& b)
{
    long long const dx = (2LL * a.x + a.width) - (2LL * b.x + b.width);
    long long const dy = (2LL * a.y + a.height) - (2LL * b.y + b.height);
    return dx * dx + dy * dy;
}

}

bool is_x11_display(GdkDisplay* display)
{
    return GDK_IS_X11_DISPLAY(display);
}

WindowGeometry::WindowGeometry(GtkWindow* window)
    : m_window(window)
{
    // Kept alive until this is gone, also when the window manager destroys the window first.
    g_object_ref(m_window);
    auto* widget = GTK_WIDGET(window);
    g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), this);
    gtk_widget_add_events(widget, GDK_PROPERTY_CHANGE_MASK | GDK_STRUCTURE_MASK);
    g_signal_connect(widget, "property-notify-event", G_CALLBACK(on_window_property), this);
    auto* screen = gtk_widget_get_screen(widget);
    g_signal_connect(screen, "monitors-changed", G_CALLBACK(on_monitors_changed), this);
    g_signal_connect(screen, "size-changed", G_CALLBACK(on_monitors_changed), this);

    auto* display = gtk_widget_get_display(widget);
    m_x11 = GDK_IS_X11_DISPLAY(display);
    if (m_x11) {
        // The work area lives in properties of the root window: hear when they change.
        m_root = gdk_screen_get_root_window(screen);
        gdk_window_set_events(m_root, static_cast<GdkEventMask>(gdk_window_get_events(m_root) | GDK_PROPERTY_CHANGE_MASK));
        gdk_window_add_filter(m_root, on_root_event, this);
    }
}

WindowGeometry::~WindowGeometry()
{
    if (m_root)
        gdk_window_remove_filter(m_root, on_root_event, this);
    g_signal_handlers_disconnect_by_data(m_window, this);
    g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(GTK_WIDGET(m_window)), this);
    g_object_unref(m_window);
}

std::optional<GdkRectangle> WindowGeometry::frame()
{
    if (!m_frame)
        read_frame();
    return m_frame;
}

std::optional<GdkRectangle> WindowGeometry::work_area()
{
    if (!m_monitor)
        find_monitor();
    if (!m_monitor)
        return std::nullopt;
    // Other window systems send no notice of a change: read it every time there.
    if (!m_work_area || !m_x11) {
        GdkRectangle area;
        gdk_monitor_get_workarea(m_monitor, &area);
        m_work_area = area;
    }
    return m_work_area;
}

std::vector<WindowGeometry::Monitor> const& WindowGeometry::monitors()
{
    // Each work area is a round trip on X11: read again only after a notice of a change.
    if (!m_monitors || !m_x11) {
        std::vector<Monitor> list;
        auto* display = gtk_widget_get_display(GTK_WIDGET(m_window));
        for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
            auto* monitor = gdk_display_get_monitor(display, i);
            Monitor entry {};
            gdk_monitor_get_geometry(monitor, &entry.geometry);
            gdk_monitor_get_workarea(monitor, &entry.work_area);
            list.push_back(entry);
        }
        m_monitors = std::move(list);
    }
    return *m_monitors;
}

void WindowGeometry::moved_to(int x, int y)
{
    if (!m_frame)
        read_frame();
    if (!m_frame)
        return;
    m_frame->x = x;
    m_frame->y = y;
    auto const now = g_get_monotonic_time();
    std::erase_if(m_pending_moves, [now](PendingMove const& move) { return move.until_us <= now; });
    m_pending_moves.push_back(PendingMove { x, y, now + move_answer_us });
    find_monitor();
}

void WindowGeometry::notice_queued_changes()
{
    if (!m_x11 || !m_work_area)
        return;
    auto* display = gtk_widget_get_display(GTK_WIDGET(m_window));
    struct Look {
        GdkDisplay* display;
        bool changed;
    } look { display, false };
    // The predicate only looks and never takes an event, so GDK still dispatches them all.
    XEvent unused;
    XCheckIfEvent(GDK_DISPLAY_XDISPLAY(display), &unused, [](Display*, XEvent* event, XPointer data) -> Bool {
        auto& look = *reinterpret_cast<Look*>(data);
        look.changed = look.changed || is_work_area_change(look.display, *event);
        return False;
    }, reinterpret_cast<XPointer>(&look));
    if (look.changed)
        forget_work_area();
}

gboolean WindowGeometry::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data)
{
    auto& self = *static_cast<WindowGeometry*>(data);
    // A toplevel's configure notice carries its client area in root coordinates.
    auto const& o = self.m_offsets;
    GdkRectangle frame { event->x - o.left, event->y - o.top, event->width + o.left + o.right, event->height + o.top + o.bottom };
    auto const now = g_get_monotonic_time();
    auto& moves = self.m_pending_moves;
    std::erase_if(moves, [now](PendingMove const& move) { return move.until_us <= now; });
    bool const late = std::any_of(moves.begin(), moves.end(), [&](PendingMove const& move) { return frame.x == move.x && frame.y == move.y; })
        && !(frame.x == moves.back().x && frame.y == moves.back().y);
    if (late && self.m_frame) {
        // A late notice of an earlier place: take its size, keep the place moved to.
        frame.x = self.m_frame->x;
        frame.y = self.m_frame->y;
    } else {
        moves.clear();
    }
    self.m_frame = frame;
    self.find_monitor();
    return FALSE;
}

gboolean WindowGeometry::on_window_property(GtkWidget*, GdkEventProperty* event, gpointer data)
{
    auto& self = *static_cast<WindowGeometry*>(data);
    if (event->atom == gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"))
        self.read_frame();
    return FALSE;
}

GdkFilterReturn WindowGeometry::on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data)
{
    auto& self = *static_cast<WindowGeometry*>(data);
    if (is_work_area_change(gtk_widget_get_display(GTK_WIDGET(self.m_window)), *static_cast<XEvent*>(xevent)))
        self.forget_work_area();
    return GDK_FILTER_CONTINUE;
}

void WindowGeometry::on_monitors_changed(GdkScreen*, gpointer data)
{
    auto& self = *static_cast<WindowGeometry*>(data);
    self.m_monitor = nullptr;
    self.forget_work_area();
}

// The full query, several round trips: only at the start and when the frame itself changes.
void WindowGeometry::read_frame()
{
    auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window));
    if (!gdk_window)
        return;
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk_window, &frame);
    int x = 0, y = 0;
    gdk_window_get_origin(gdk_window, &x, &y);
    int const width = gdk_window_get_width(gdk_window);
    int const height = gdk_window_get_height(gdk_window);
    m_offsets = { x - frame.x, y - frame.y, frame.x + frame.width - x - width, frame.y + frame.height - y - height };
    m_frame = frame;
    find_monitor();
}

// The monitor with the largest overlap, else the nearest; from GDK's own list, no round trip.
void WindowGeometry::find_monitor()
{
    if (!m_frame)
        return;
    auto* display = gtk_widget_get_display(GTK_WIDGET(m_window));
    GdkMonitor* best = nullptr;
    int best_overlap = 0;
    long long best_distance = LLONG_MAX;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        auto* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle geometry;
        gdk_monitor_get_geometry(monitor, &geometry);
        int const overlap = overlap_area(*m_frame, geometry);
        long long const distance = centre_distance(*m_frame, geometry);
        if (overlap > best_overlap || (best_overlap == 0 && overlap == 0 && distance < best_distance)) {
            best = monitor;
            best_overlap = overlap;
            best_distance = distance;
        }
    }
    if (best != m_monitor)
        forget_work_area();
    m_monitor = best;
}

}

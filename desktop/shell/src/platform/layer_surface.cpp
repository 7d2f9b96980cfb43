/*
 * Puts a window on the overlay layer and tracks its place on the desktop. move_to turns a desktop
 * point into an output and two margins and stores all three; frame adds the same margins back to
 * the output's origin, so the reported position comes from this stored state, not from the
 * compositor. Built without ZUB_HAVE_LAYER_SHELL, attach reports false and move_to changes
 * nothing.
 */
#include "layer_surface.h"

#include <algorithm>
#include <climits>

#ifdef ZUB_HAVE_LAYER_SHELL
#include <gtk-layer-shell.h>
#endif

namespace zub {

namespace {

long long squared_distance_to(GdkRectangle const& r, int x, int y)
{
    // Zero inside the rectangle, else the gap to its nearest pixel column. The right edge is
    // exclusive: with r.x 0 and width 100, x 99 gives 0, x 100 gives 1 and x -5 gives 5.
    long long const dx = x < r.x ? r.x - x : (x >= r.x + r.width ? x - (r.x + r.width - 1) : 0);
    long long const dy = y < r.y ? r.y - y : (y >= r.y + r.height ? y - (r.y + r.height - 1) : 0);
    return dx * dx + dy * dy;
}

GdkMonitor* monitor_nearest(GdkDisplay* display, int x, int y)
{
    GdkMonitor* best = nullptr;
    long long best_distance = LLONG_MAX;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        auto* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle geometry;
        gdk_monitor_get_geometry(monitor, &geometry);
        auto const d = squared_distance_to(geometry, x, y);
        // Strictly less, so on a tie the monitor listed first wins; with no monitors the result
        // stays null.
        if (d < best_distance) {
            best = monitor;
            best_distance = d;
        }
    }
    return best;
}

}

bool LayerSurface::attach(GtkWindow* window)
{
#ifdef ZUB_HAVE_LAYER_SHELL
    if (!gtk_layer_is_supported())
        return false;
    gtk_layer_init_for_window(window);
    gtk_layer_set_namespace(window, "zub-desktop-pet");
    gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
    // Margins count only from anchored edges, so move_to depends on these two anchors.
    gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
    gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
    // The pet takes no keys and pushes no other surface aside.
    gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
    gtk_layer_set_exclusive_zone(window, 0);
    return true;
#else
    static_cast<void>(window);
    return false;
#endif
}

LayerSurface::LayerSurface(GtkWindow* window)
    : m_window(window)
{
}

GdkMonitor* LayerSurface::monitor() const
{
    if (m_monitor)
        return m_monitor;
    // Before the first move the compositor chose the output: the primary one, else the first.
    auto* display = gtk_widget_get_display(GTK_WIDGET(m_window));
    auto* primary = gdk_display_get_primary_monitor(display);
    return primary ? primary : gdk_display_get_monitor(display, 0);
}

GdkRectangle LayerSurface::frame() const
{
    GdkRectangle origin { 0, 0, 0, 0 };
    if (auto* output = monitor())
        gdk_monitor_get_geometry(output, &origin);
    int width = 0, height = 0;
    gtk_window_get_size(m_window, &width, &height);
    return { origin.x + m_left, origin.y + m_top, width, height };
}

GdkRectangle LayerSurface::work_area() const
{
    GdkRectangle area { 0, 0, 0, 0 };
    if (auto* output = monitor())
        gdk_monitor_get_workarea(output, &area);
    return area;
}

void LayerSurface::move_to(int x, int y)
{
#ifdef ZUB_HAVE_LAYER_SHELL
    auto* output = monitor_nearest(gtk_widget_get_display(GTK_WIDGET(m_window)), x, y);
    GdkRectangle origin { 0, 0, 0, 0 };
    if (output)
        gdk_monitor_get_geometry(output, &origin);
    // A move within one output changes only the margins.
    if (output != m_monitor) {
        gtk_layer_set_monitor(m_window, output);
        m_monitor = output;
    }
    // Margins only push the surface inward: a corner left of or above its output stands on its edge.
    m_left = std::max(0, x - origin.x);
    m_top = std::max(0, y - origin.y);
    gtk_layer_set_margin(m_window, GTK_LAYER_SHELL_EDGE_LEFT, m_left);
    gtk_layer_set_margin(m_window, GTK_LAYER_SHELL_EDGE_TOP, m_top);
#else
    static_cast<void>(x);
    static_cast<void>(y);
#endif
}

}

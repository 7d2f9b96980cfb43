#include "desktop_notices.h"

#include <X11/extensions/XInput2.h>
#include <algorithm>
#include <gdk/gdkx.h>

namespace zub {

DesktopNotices::DesktopNotices(GtkWindow* window)
    : m_window(window)
{
    auto* widget = GTK_WIDGET(window);
    auto* display = gtk_widget_get_display(widget);
    if (!GDK_IS_X11_DISPLAY(display))
        return;
    int event = 0, error = 0, opcode = 0;
    if (!XQueryExtension(GDK_DISPLAY_XDISPLAY(display), "XInputExtension", &opcode, &event, &error))
        return;
    m_xi_opcode = opcode;
    g_object_ref(m_window);
    m_root = gdk_screen_get_root_window(gtk_widget_get_screen(widget));
    gdk_window_set_events(m_root, static_cast<GdkEventMask>(gdk_window_get_events(m_root) | GDK_PROPERTY_CHANGE_MASK));
    // Raw motion comes to no window of ours: only a filter of all events sees it (and the
    // root window's property changes with it).
    gdk_window_add_filter(nullptr, on_event, this);
    g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), this);
    auto* screen = gtk_widget_get_screen(widget);
    g_signal_connect(screen, "monitors-changed", G_CALLBACK(on_monitors_changed), this);
    g_signal_connect(screen, "size-changed", G_CALLBACK(on_monitors_changed), this);
}

DesktopNotices::~DesktopNotices()
{
    if (!available())
        return;
    select_pointer_moves(false);
    if (m_idle)
        g_source_remove(m_idle);
    gdk_window_remove_filter(nullptr, on_event, this);
    g_signal_handlers_disconnect_by_data(m_window, this);
    g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(GTK_WIDGET(m_window)), this);
    g_object_unref(m_window);
}

void DesktopNotices::on_next_change(std::weak_ptr<void const> owner, std::function<void()> changed)
{
    std::erase_if(m_watchers, [](auto const& watcher) { return watcher.first.expired(); });
    m_watchers.emplace_back(std::move(owner), std::move(changed));
    select_pointer_moves(true);
}

// Raw motion wakes the shell with every move of the mouse, up to a thousand times a second
// for some: it is asked for only while someone waits for a change. The server sends it for
// the devices that move (never for a master), so it is asked for all devices, in the mask
// the toolkit keeps on the root window for its own device events, beside those.
void DesktopNotices::select_pointer_moves(bool on)
{
    if (on == m_selected)
        return;
    m_selected = on;
    auto* display = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(GTK_WIDGET(m_window)));
    auto const root = GDK_WINDOW_XID(m_root);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    int count = 0;
    if (XIEventMask* masks = XIGetSelectedEvents(display, root, &count)) {
        for (int i = 0; i < count; ++i)
            if (masks[i].deviceid == XIAllDevices)
                std::copy_n(masks[i].mask, std::min<size_t>(masks[i].mask_len, sizeof bits), bits);
        XFree(masks);
    }
    if (on)
        XISetMask(bits, XI_RawMotion);
    else
        XIClearMask(bits, XI_RawMotion);
    XIEventMask mask { XIAllDevices, sizeof bits, bits };
    XISelectEvents(display, root, &mask, 1);
    XFlush(display);
}

GdkFilterReturn DesktopNotices::on_event(GdkXEvent* xevent, GdkEvent*, gpointer data)
{
    auto& self = *static_cast<DesktopNotices*>(data);
    auto const& event = *static_cast<XEvent*>(xevent);
    if (event.type == GenericEvent && event.xcookie.extension == self.m_xi_opcode && event.xcookie.evtype == XI_RawMotion) {
        self.noticed();
        // Only ours: the toolkit has no use for it.
        return GDK_FILTER_REMOVE;
    }
    if (event.type == PropertyNotify && event.xproperty.window == GDK_WINDOW_XID(self.m_root))
        self.noticed();
    return GDK_FILTER_CONTINUE;
}

gboolean DesktopNotices::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data)
{
    static_cast<DesktopNotices*>(data)->noticed();
    return FALSE;
}

void DesktopNotices::on_monitors_changed(GdkScreen*, gpointer data)
{
    static_cast<DesktopNotices*>(data)->noticed();
}

// The watchers run once the notice's own handlers (the window's geometry) have taken it.
void DesktopNotices::noticed()
{
    if (m_idle || m_watchers.empty())
        return;
    m_idle = g_idle_add(+[](gpointer data) -> gboolean {
        auto& self = *static_cast<DesktopNotices*>(data);
        self.m_idle = 0;
        self.tell_watchers();
        return G_SOURCE_REMOVE;
    }, this);
}

void DesktopNotices::tell_watchers()
{
    auto watchers = std::move(m_watchers);
    m_watchers.clear();
    for (auto& [owner, changed] : watchers)
        if (!owner.expired())
            changed();
    if (m_watchers.empty())
        select_pointer_moves(false);
}

}

#pragma once
// Where the pointer is on a GNOME Wayland session, told by the pet's GNOME Shell extension.
// XWayland tells an X11 window the pointer's place only while the pointer is over one of
// its windows; GNOME Shell knows it everywhere, and the extension answers one question on
// the shell's own session bus connection. Only the process that owns org.gnome.Shell, a
// process of this user running gnome-shell, is asked, and only its answers are believed.

#include "../geometry.h"

#include <gio/gio.h>
#include <optional>
#include <string>

namespace zub {

class GnomeShellPointer {
public:
    GnomeShellPointer();
    ~GnomeShellPointer();
    GnomeShellPointer(GnomeShellPointer const&) = delete;
    GnomeShellPointer& operator=(GnomeShellPointer const&) = delete;

    // The newest answer while it is fresh, else nothing. Never waits: it sends the next
    // question when none is out, so each snapshot sees the answer to the one before it.
    std::optional<CursorPosition> position();

private:
    static void on_bus(GObject*, GAsyncResult*, gpointer);
    static void on_owner_appeared(GDBusConnection*, gchar const*, gchar const*, gpointer);
    static void on_owner_vanished(GDBusConnection*, gchar const*, gpointer);
    static void on_credentials(GObject*, GAsyncResult*, gpointer);
    static void on_position(GObject*, GAsyncResult*, gpointer);

    void ask();

    GCancellable* m_cancel;
    GDBusConnection* m_bus { nullptr };
    guint m_watch { 0 };
    std::string m_candidate; // the owner whose credentials are being checked
    std::string m_owner; // the checked owner of org.gnome.Shell; empty when none
    bool m_asking { false };
    gint64 m_next_ask_us { 0 };
    std::optional<CursorPosition> m_last;
    gint64 m_last_us { 0 };
};

}

#include "gnome_shell_pointer.h"

#include <climits>
#include <memory>
#include <string_view>
#include <unistd.h>

namespace zub {

namespace {

constexpr char const* shell_name = "org.gnome.Shell";
constexpr char const* object_path = "/app/zubpet/desktop/Pointer";
constexpr char const* interface_name = "app.zubpet.desktop.Pointer";
// A busy shell's answer that comes later than this is not worth waiting for.
constexpr int answer_timeout_ms = 250;
// An answer older than this no longer says where the pointer is.
constexpr gint64 fresh_us = 500'000;
// While the pointer rests, the answers repeat: asked this much apart until it moves again,
// which keeps the shell's cost down and a first move still seen within a few ticks.
constexpr gint64 resting_us = 100'000;
// Without the extension (not installed or not enabled) the question fails: asked again
// this much later, so it costs nothing while still noticing an extension enabled later.
constexpr gint64 retry_us = 5'000'000;

// A question on its way, with the peer it was sent to.
struct Question {
    GnomeShellPointer* self;
    std::string peer;
};

bool cancelled(GError* error)
{
    return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// The program a process runs, from the kernel's own record.
std::string executable_name(guint32 pid)
{
    auto const link = "/proc/" + std::to_string(pid) + "/exe";
    char target[PATH_MAX];
    auto const length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0)
        return {};
    std::string_view path(target, static_cast<size_t>(length));
    return std::string(path.substr(path.rfind('/') + 1));
}

// The bus daemon's record of a connection (from the kernel's peer credentials, never from
// the peer itself): it must be this user's gnome-shell.
bool is_this_users_gnome_shell(GVariant* credentials)
{
    guint32 uid = 0, pid = 0;
    if (!g_variant_lookup(credentials, "UnixUserID", "u", &uid) || !g_variant_lookup(credentials, "ProcessID", "u", &pid))
        return false;
    return uid == ::getuid() && executable_name(pid) == "gnome-shell";
}

}

GnomeShellPointer::GnomeShellPointer()
    : m_cancel(g_cancellable_new())
{
    g_bus_get(G_BUS_TYPE_SESSION, m_cancel, on_bus, this);
}

GnomeShellPointer::~GnomeShellPointer()
{
    // Every callback still on its way sees the cancellation and leaves this alone.
    g_cancellable_cancel(m_cancel);
    if (m_watch)
        g_bus_unwatch_name(m_watch);
    if (m_bus)
        g_object_unref(m_bus);
    g_object_unref(m_cancel);
}

std::optional<CursorPosition> GnomeShellPointer::position()
{
    auto const now = g_get_monotonic_time();
    if (!m_owner.empty() && !m_asking && now >= m_next_ask_us)
        ask();
    if (m_last && now - m_last_us <= fresh_us)
        return m_last;
    return std::nullopt;
}

void GnomeShellPointer::ask()
{
    m_asking = true;
    // Sent to the owner's unique name: the bus hands back only the reply of the connection
    // asked, and a unique name is never given to another connection.
    g_dbus_connection_call(m_bus, m_owner.c_str(), object_path, interface_name, "GetPosition", nullptr, G_VARIANT_TYPE("(ii)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, answer_timeout_ms, m_cancel, on_position, new Question { this, m_owner });
}

void GnomeShellPointer::on_bus(GObject*, GAsyncResult* result, gpointer data)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (!bus) {
        // No session bus (or the pet is shutting down): the pointer stays unknown.
        g_clear_error(&error);
        return;
    }
    auto& self = *static_cast<GnomeShellPointer*>(data);
    self.m_bus = bus;
    self.m_watch = g_bus_watch_name_on_connection(bus, shell_name, G_BUS_NAME_WATCHER_FLAGS_NONE, on_owner_appeared, on_owner_vanished, &self, nullptr);
}

void GnomeShellPointer::on_owner_appeared(GDBusConnection* bus, gchar const*, gchar const* owner, gpointer data)
{
    auto& self = *static_cast<GnomeShellPointer*>(data);
    self.m_owner.clear();
    self.m_last.reset();
    self.m_candidate = owner;
    g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionCredentials",
        g_variant_new("(s)", owner), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, -1, self.m_cancel, on_credentials,
        new Question { &self, owner });
}

void GnomeShellPointer::on_owner_vanished(GDBusConnection*, gchar const*, gpointer data)
{
    auto& self = *static_cast<GnomeShellPointer*>(data);
    self.m_owner.clear();
    self.m_candidate.clear();
    self.m_last.reset();
}

void GnomeShellPointer::on_credentials(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Question> question(static_cast<Question*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (cancelled(error)) {
        g_error_free(error);
        return;
    }
    g_clear_error(&error);
    auto& self = *question->self;
    if (!reply)
        return;
    // The name may have changed hands while the daemon answered: only the newest owner counts.
    if (question->peer != self.m_candidate) {
        g_variant_unref(reply);
        return;
    }
    GVariant* credentials = g_variant_get_child_value(reply, 0);
    if (is_this_users_gnome_shell(credentials)) {
        self.m_owner = self.m_candidate;
        self.m_next_ask_us = 0;
    } else {
        g_message("the owner of %s is not this user's gnome-shell: its pointer is not used", shell_name);
    }
    g_variant_unref(credentials);
    g_variant_unref(reply);
}

void GnomeShellPointer::on_position(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Question> question(static_cast<Question*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (cancelled(error)) {
        g_error_free(error);
        return;
    }
    auto& self = *question->self;
    self.m_asking = false;
    // An answer from an owner that has gone since is not believed.
    if (reply && question->peer != self.m_owner) {
        g_variant_unref(reply);
        return;
    }
    auto const now = g_get_monotonic_time();
    if (!reply) {
        g_error_free(error);
        self.m_last.reset();
        self.m_next_ask_us = now + retry_us;
        return;
    }
    gint32 x = 0, y = 0;
    g_variant_get(reply, "(ii)", &x, &y);
    g_variant_unref(reply);
    bool const resting = self.m_last && self.m_last->x == x && self.m_last->y == y;
    self.m_last = CursorPosition { static_cast<double>(x), static_cast<double>(y) };
    self.m_last_us = now;
    self.m_next_ask_us = resting ? now + resting_us : 0;
}

}

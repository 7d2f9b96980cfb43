#include "shell_platform.h"
#include "window_geometry.h"
#include "layer_surface.h"
#include "gnome_shell_pointer.h"
#include "desktop_notices.h"

#include "../bridge.h"
#include "page_server.h"
#include "../single_instance.h"
#include "gtk_photo_chooser.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <cstdlib>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <map>
#include <memory>
#include <optional>
#include <vector>
#include <webkit2/webkit2.h>

namespace zub {

namespace {

// Physical pixel = logical pixel × scale; division back rounds toward −∞ so moves never overshoot.
int to_logical(int32_t physical, int scale)
{
    return static_cast<int>(std::floor(static_cast<double>(physical) / scale));
}

bool wayland_session()
{
    auto const* display = std::getenv("WAYLAND_DISPLAY");
    auto const* type = std::getenv("XDG_SESSION_TYPE");
    return (display && *display) || g_strcmp0(type, "wayland") == 0;
}

// X11 tells the pointer's place over every window; XWayland only over X11 windows, and
// Wayland only over the pet's own surface.
bool cursor_is_global(GdkDisplay* display)
{
    static bool const global = is_x11_display(display) && !wayland_session();
    return global;
}

class GtkWindowHost final : public WindowHost {
public:
    GtkWindowHost(GtkWindow* window, bool layer_surface)
        : m_window(window)
        , m_geometry(window)
    {
        if (layer_surface)
            m_layer.emplace(window);
        // Through XWayland the pointer is known only over the pet: GNOME Shell may tell it.
        auto* display = gtk_widget_get_display(GTK_WIDGET(window));
        if (is_x11_display(display) && !cursor_is_global(display))
            m_shell_pointer = std::make_unique<GnomeShellPointer>();
        // Only where the pointer is known everywhere does every move come with a notice.
        if (!m_layer && cursor_is_global(display))
            m_notices.emplace(window);
    }

    GtkWindow* gtk_window() const { return m_window; }

    Expected<CursorPosition> cursor_position() override
    {
        m_shell_told = false;
        if (m_shell_pointer) {
            if (auto told = m_shell_pointer->position()) {
                m_shell_told = true;
                return *told; // already in the root window's pixels
            }
        }
        auto* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(m_window)));
        auto* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer)
            return Error { "no pointer device" };
        double x = 0, y = 0;
        gdk_device_get_position_double(pointer, nullptr, &x, &y);
        // The pointer query was a round trip: a work-area change sent before it is here by now.
        m_geometry.notice_queued_changes();
        return CursorPosition { x * scale(), y * scale() };
    }

    Expected<ScreenPoint> outer_position() override
    {
        auto frame = frame_extents();
        if (!frame)
            return Error { frame.error() };
        return ScreenPoint { frame->x * scale(), frame->y * scale() };
    }

    Expected<ScreenSize> outer_size() override
    {
        auto frame = frame_extents();
        if (!frame)
            return Error { frame.error() };
        return ScreenSize { static_cast<uint32_t>(frame->width * scale()), static_cast<uint32_t>(frame->height * scale()) };
    }

    Expected<ScreenRect> monitor_work_area() override
    {
        if (!gtk_widget_get_window(GTK_WIDGET(m_window)))
            return Error { "the window is not realized" };
        auto const found = m_layer ? m_layer->work_area() : m_geometry.work_area();
        if (!found)
            return Error { "no monitor holds the window" };
        auto const area = *found;
        auto const s = scale();
        return ScreenRect { area.x * s, area.y * s, static_cast<uint32_t>(area.width * s), static_cast<uint32_t>(area.height * s) };
    }

    std::vector<MonitorArea> monitors() override
    {
        auto const s = scale();
        auto const physical = [s](GdkRectangle const& r) {
            return ScreenRect { r.x * s, r.y * s, static_cast<uint32_t>(r.width * s), static_cast<uint32_t>(r.height * s) };
        };
        std::vector<MonitorArea> list;
        for (auto const& monitor : m_geometry.monitors())
            list.push_back({ physical(monitor.geometry), physical(monitor.work_area) });
        return list;
    }

    bool cursor_live() override { return m_shell_told || cursor_is_global(gtk_widget_get_display(GTK_WIDGET(m_window))); }

    Status set_outer_position(ScreenPoint point) override
    {
        auto const x = to_logical(point.x, scale());
        auto const y = to_logical(point.y, scale());
        if (m_layer) {
            m_layer->move_to(x, y);
            return Done {};
        }
        gtk_window_move(m_window, x, y);
        m_geometry.moved_to(x, y);
        return Done {};
    }

    Status hide() override
    {
        gtk_widget_hide(GTK_WIDGET(m_window));
        return Done {};
    }

    Status set_always_on_top(bool on) override
    {
        // A layer surface on the overlay layer is above every window already.
        if (m_layer)
            return Done {};
        gtk_window_set_keep_above(m_window, on);
        return Done {};
    }

    Status set_input_region(std::span<WindowRect const> rects) override
    {
        m_input_region.assign(rects.begin(), rects.end());
        m_input_region_set = true;
        apply_input_region();
        return Done {};
    }

    // Input goes only where the page draws, when the window system can shape input and a
    // compositor shows the window's transparency; otherwise everywhere in the window.
    void apply_input_region()
    {
        auto* widget = GTK_WIDGET(m_window);
        bool const shaped = m_input_region_set && gdk_display_supports_input_shapes(gtk_widget_get_display(widget))
            && gdk_screen_is_composited(gtk_widget_get_screen(widget));
        if (!shaped) {
            gtk_widget_input_shape_combine_region(widget, nullptr);
            return;
        }
        auto const s = scale();
        cairo_region_t* region = cairo_region_create();
        for (auto const& rect : m_input_region) {
            // Physical to logical, rounded outward so no drawn pixel is left out.
            auto const left = static_cast<int>(std::floor(static_cast<double>(rect.x) / s));
            auto const top = static_cast<int>(std::floor(static_cast<double>(rect.y) / s));
            auto const right = static_cast<int>(std::ceil((static_cast<double>(rect.x) + rect.width) / s));
            auto const bottom = static_cast<int>(std::ceil((static_cast<double>(rect.y) + rect.height) / s));
            cairo_rectangle_int_t const area { left, top, right - left, bottom - top };
            cairo_region_union_rectangle(region, &area);
        }
        gtk_widget_input_shape_combine_region(widget, region);
        cairo_region_destroy(region);
    }

    // A second launch asks for this: back into view, in front, with the focus.
    void show_and_raise()
    {
        gtk_widget_show(GTK_WIDGET(m_window));
        gtk_window_set_keep_above(m_window, TRUE);
        gtk_window_present(m_window);
    }

    bool on_next_desktop_change(std::weak_ptr<void const> owner, std::function<void()> changed) override
    {
        if (!m_notices || !m_notices->available())
            return false;
        m_notices->on_next_change(std::move(owner), std::move(changed));
        return true;
    }

    void after(unsigned ms, std::function<void()> step) override
    {
        g_timeout_add(ms, +[](gpointer data) -> gboolean {
            std::unique_ptr<std::function<void()>> const held(static_cast<std::function<void()>*>(data));
            (*held)();
            return G_SOURCE_REMOVE;
        }, new std::function<void()>(std::move(step)));
    }

    void request_exit(int code) override
    {
        s_exit_code = code;
        // Quit from an idle callback so the reply to the page still goes out first.
        g_idle_add([](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        }, nullptr);
    }

    static inline int s_exit_code = 0;

private:
    int scale() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(m_window))); }

    Expected<GdkRectangle> frame_extents()
    {
        if (m_layer)
            return m_layer->frame();
        auto frame = m_geometry.frame();
        if (!frame)
            return Error { "the window is not realized" };
        return *frame;
    }

    GtkWindow* m_window;
    WindowGeometry m_geometry;
    std::optional<LayerSurface> m_layer;
    std::unique_ptr<GnomeShellPointer> m_shell_pointer;
    std::optional<DesktopNotices> m_notices;
    bool m_shell_told { false }; // the last cursor position came from GNOME Shell
    std::vector<WindowRect> m_input_region;
    bool m_input_region_set { false };
};

struct Shell final : ShellApp {
    ShellConfig const* config {};
    CommandHandler handle_command;
    PostedCallHandler answer_posted_call;
    std::map<std::string, std::unique_ptr<GtkWindowHost>, std::less<>> windows;
    WindowHost* command_window {}; // the pet window: the page's calls act on it

    WindowHost* window(std::string_view label) override
    {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second.get();
    }
};

std::string app_data_folder(char const* leaf)
{
    return std::string(g_get_user_data_dir()) + "/ZubDesktopPet/" + leaf;
}

// A posted bridge call's body, read whole by whoever asks for the message, on its own
// thread: the body of a save is megabytes, and the window's thread only hands it over.
// The stream holds the request's bytes already, so reading it waits for nothing.
struct PostedBody {
    GInputStream* stream;
    gsize expected_size;
    std::mutex mutex;

    // The stream is WebKit's: it is let go of on the main thread, whichever thread reads it.
    ~PostedBody()
    {
        g_idle_add(+[](gpointer data) -> gboolean {
            g_object_unref(data);
            return G_SOURCE_REMOVE;
        }, stream);
    }

    Expected<std::string> read()
    {
        std::lock_guard lock(mutex);
        std::string text;
        text.reserve(expected_size);
        char piece[64 * 1024];
        while (true) {
            GError* error = nullptr;
            gssize const got = g_input_stream_read(stream, piece, sizeof piece, nullptr, &error);
            if (got < 0) {
                std::string reason = error ? error->message : "the call's message could not be read";
                if (error)
                    g_error_free(error);
                return Error { reason };
            }
            if (got == 0)
                return text;
            text.append(piece, static_cast<size_t>(got));
        }
    }
};

// Finishes a posted call on the main loop: its reply as the response's body.
void finish_posted_call(WebKitURISchemeRequest* request, Expected<std::string> result)
{
    auto* body = new std::string(result ? *result : result.error());
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(answer, "application/json");
    webkit_uri_scheme_response_set_status(answer, result ? 200 : 500, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
    g_object_unref(request);
}

void answer_posted_call(Shell const& shell, WebKitURISchemeRequest* request)
{
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!shell.answer_posted_call || !stream || g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "POST") != 0) {
        if (stream)
            g_object_unref(stream);
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "not a bridge call");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* headers = webkit_uri_scheme_request_get_http_headers(request);
    auto const length = headers ? soup_message_headers_get_content_length(headers) : 0;
    auto body = std::make_shared<PostedBody>(stream, static_cast<gsize>(std::max<goffset>(0, length)));
    PostedCallMessage message = [body] { return body->read(); };
    g_object_ref(request);
    CommandReply reply = [request](Expected<std::string> result) {
        auto* pending = new std::pair<WebKitURISchemeRequest*, Expected<std::string>>(request, std::move(result));
        g_main_context_invoke(nullptr, +[](gpointer data) -> gboolean {
            std::unique_ptr<std::pair<WebKitURISchemeRequest*, Expected<std::string>>> pending(static_cast<std::pair<WebKitURISchemeRequest*, Expected<std::string>>*>(data));
            finish_posted_call(pending->first, std::move(pending->second));
            return G_SOURCE_REMOVE;
        }, pending);
    };
    shell.answer_posted_call(std::move(message), std::move(reply));
}

void answer_scheme_request(WebKitURISchemeRequest* request, gpointer user_data)
{
    auto const& shell = *static_cast<Shell*>(user_data);
    // Everything after "scheme://host" is the address the page asked for.
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    auto const origin = shell.config->app_origin();
    std::string_view address = uri.starts_with(origin) ? uri.substr(origin.size() - 1) : std::string_view { "/" };
    if (address == bridge_post_path) {
        answer_posted_call(shell, request);
        return;
    }

    auto response = answer_page_request(shell.config->pages, address);
    if (!response) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* body = new std::string(std::move(response->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(answer, std::string(response->content_type).c_str());
    webkit_uri_scheme_response_set_status(answer, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// The page's text whole: a C string would end at a NUL byte inside it.
std::string message_text(JSCValue* message)
{
    GBytes* bytes = jsc_value_to_string_as_bytes(message);
    if (!bytes)
        return {};
    gsize size = 0;
    auto const* data = static_cast<char const*>(g_bytes_get_data(bytes, &size));
    std::string text(data ? data : "", size);
    g_bytes_unref(bytes);
    return text;
}

// One pending answer to the page; answered on the main thread whichever thread replies.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    Expected<std::string> result { Error { "" } };

    static void send(PendingReply* pending)
    {
        auto const& result = pending->result;
        if (result) {
            JSCValue* value = jsc_value_new_string(pending->context, result->c_str());
            webkit_script_message_reply_return_value(pending->reply, value);
            g_object_unref(value);
        } else {
            webkit_script_message_reply_return_error_message(pending->reply, result.error().c_str());
        }
        webkit_script_message_reply_unref(pending->reply);
        g_object_unref(pending->context);
        delete pending;
    }
};

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer user_data)
{
    auto& shell = *static_cast<Shell*>(user_data);
    auto call = parse_bridge_message(message_text(message), shell.config->bridge_key);

    auto* pending = new PendingReply { webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))) };
    CommandReply answer = [pending](Expected<std::string> result) {
        pending->result = std::move(result);
        // At once on the main thread; from a worker, through the main loop.
        g_main_context_invoke(nullptr, +[](gpointer data) -> gboolean {
            PendingReply::send(static_cast<PendingReply*>(data));
            return G_SOURCE_REMOVE;
        }, pending);
    };
    if (!call) {
        answer(Error { call.error() });
        return TRUE;
    }
    try {
        shell.handle_command(call->command, std::move(call->args_text), *shell.command_window, std::move(answer));
    } catch (std::exception const& e) {
        answer(Error { e.what() });
    }
    return TRUE;
}

bool is_app_address(Shell const& shell, std::string_view uri)
{
    return uri.starts_with(shell.config->app_origin()) || uri.starts_with("about:") || uri.starts_with("data:") || uri.starts_with("blob:");
}

// The pet window never leaves the app origin: a followed link to the web opens in the user's browser.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer user_data)
{
    auto const& shell = *static_cast<Shell*>(user_data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* navigation = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(navigation));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_address(shell, uri))
        return FALSE;
    webkit_policy_decision_ignore(decision);
    bool const web_link = uri.starts_with("https://") || uri.starts_with("http://");
    if (web_link && webkit_navigation_action_is_user_gesture(navigation)) {
        std::string const target(uri);
        g_app_info_launch_default_for_uri(target.c_str(), nullptr, nullptr);
    }
    return TRUE;
}

WebKitWebContext* create_web_context(Shell& shell)
{
    auto const data = app_data_folder("webview");
    auto const cache = std::string(g_get_user_cache_dir()) + "/ZubDesktopPet/webview";
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    // One small page for the whole run: no page or resource caches worth their memory.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    auto const& scheme = shell.config->app_scheme;
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer_scheme_request, &shell, nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    return context;
}

GdkPixbuf* icon_pixbuf(WindowIcon const& icon)
{
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, WindowIcon::size, WindowIcon::size, WindowIcon::size * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

Expected<GtkWindowHost*> create_window(Shell& shell, WebKitWebContext* context, PetWindowSpec const& spec)
{
    auto const& config = *shell.config;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), std::string(spec.title).c_str());
    gtk_window_set_decorated(GTK_WINDOW(window), spec.decorations == Decorations::System);
    gtk_window_set_keep_above(GTK_WINDOW(window), spec.stacking == Stacking::AlwaysOnTop);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), spec.taskbar == TaskbarEntry::Skip);
    gtk_window_set_default_size(GTK_WINDOW(window), spec.inner_size.width, spec.inner_size.height);
    GdkGeometry hints {};
    hints.min_width = spec.min_inner_size.width;
    hints.min_height = spec.min_inner_size.height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable == Resizable::Yes);

    GdkPixbuf* icon = icon_pixbuf(config.icon);
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);

    if (spec.transparency == Transparency::Transparent) {
        if (auto* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
            gtk_widget_set_visual(window, visual);
        gtk_widget_set_app_paintable(window, TRUE);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* bridge = webkit_user_script_new(config.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
    auto const channel = std::string(bridge_channel);
    g_signal_connect(content, ("script-message-with-reply-received::" + channel).c_str(), G_CALLBACK(on_bridge_message), &shell);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, channel.c_str(), nullptr))
        return Error { "cannot register the bridge" };

    // The pet's canvas is drawn by the CPU as the rest of the page is: an accelerated canvas
    // is a layer of its own whose every draw a software GL rasterises and composites besides,
    // which costs more than drawing the few pieces of a pose straight into the page.
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE,
        "enable-javascript", TRUE,
        "enable-back-forward-navigation-gestures", FALSE,
        "javascript-can-open-windows-automatically", FALSE,
        "enable-2d-canvas-acceleration", FALSE,
        nullptr);

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW,
        "web-context", context,
        "user-content-manager", content,
        "settings", settings,
        nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    if (!view)
        return Error { "cannot create the webview" };

    GdkRGBA const clear { 0, 0, 0, 0 };
    if (spec.transparency == Transparency::Transparent)
        webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
    gtk_widget_set_size_request(view, spec.inner_size.width, spec.inner_size.height);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    // The page's own menu is the pet's: no browser context menu on top of it.
    g_signal_connect(view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }), nullptr);
    // The page's file input opens the pet's own photo chooser.
    g_signal_connect(view, "run-file-chooser", G_CALLBACK(run_photo_chooser), window);
    // A new window is never opened from the pet.
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }), nullptr);

    // A Wayland leave carries no position, so WebKit keeps the pointer where it was last
    // seen over the page: the page hears of the pointer leaving and coming back from here.
    auto const crossing = +[](GtkWidget* widget, GdkEventCrossing* event, gpointer) -> gboolean {
        if (event->detail == GDK_NOTIFY_INFERIOR)
            return FALSE;
        char const* script = event->type == GDK_LEAVE_NOTIFY ? "window.dispatchEvent(new Event('petpointerleave'))"
                                                              : "window.dispatchEvent(new Event('petpointerenter'))";
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(widget), script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        return FALSE;
    };
    g_signal_connect(view, "leave-notify-event", G_CALLBACK(crossing), nullptr);
    g_signal_connect(view, "enter-notify-event", G_CALLBACK(crossing), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

    auto const address = config.app_origin() + std::string(spec.page);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address.c_str());
    bool const layer_surface = LayerSurface::attach(GTK_WINDOW(window));
    gtk_widget_show_all(window);

    auto host = std::make_unique<GtkWindowHost>(GTK_WINDOW(window), layer_surface);
    auto* raw = host.get();
    g_signal_connect(gtk_widget_get_screen(window), "composited-changed", G_CALLBACK(+[](GdkScreen*, gpointer data) {
        static_cast<GtkWindowHost*>(data)->apply_input_region();
    }), raw);
    shell.windows.emplace(std::string(spec.label), std::move(host));
    return raw;
}

}

Expected<int> run_shell(ShellConfig const& config, CommandHandler handle_command, SetupStep setup, ShellHooks hooks)
{
    if (!gtk_init_check(nullptr, nullptr))
        return Error { "cannot open the display" };
    // Skia's CPU rasteriser keeps the window transparent and costs less than its GPU path on a
    // software-rendered desktop; a user's own choice stands. (The hardware acceleration
    // policy NEVER is no way out: WebKitGTK 2.50's non-composited renderer paints each damaged
    // rectangle into a reused buffer without clearing it first, and a transparent page clears
    // nothing itself, so every frame lands on the ones before: shadows pile up into black and
    // old poses show through.)
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
    // The pet's clips have no sound and play muted: a real audio sink would only open the
    // sound card, and where there is none fill the log with ALSA's complaints. GStreamer's
    // stand-in sink outranks the real ones here and in WebKit's processes, which inherit it.
    g_setenv("GST_PLUGIN_FEATURE_RANK", "fakeaudiosink:max", FALSE);

    Shell shell;
    shell.config = &config;
    shell.handle_command = std::move(handle_command);
    shell.answer_posted_call = std::move(hooks.answer_posted_call);
    g_set_prgname(std::string(config.identity.identifier).c_str());
    g_set_application_name(std::string(config.identity.product_name).c_str());

    WebKitWebContext* context = create_web_context(shell);
    for (auto const& spec : config.windows) {
        if (!spec.create_at_start)
            continue;
        auto host = create_window(shell, context, spec);
        if (!host)
            return Error { host.error() };
        if (!shell.command_window)
            shell.command_window = *host;
    }
    if (auto ready = setup(shell); !ready)
        return Error { ready.error() };

    // A second launch knocks here: the pet window comes back into view.
    if (hooks.wake_socket >= 0 && !shell.windows.empty()) {
        auto* pet = shell.windows.begin()->second.get();
        if (auto main = shell.windows.find("main"); main != shell.windows.end())
            pet = main->second.get();
        g_unix_fd_add(hooks.wake_socket, G_IO_IN, +[](gint fd, GIOCondition, gpointer data) -> gboolean {
            take_wake_request(fd, [data] { static_cast<GtkWindowHost*>(data)->show_and_raise(); });
            return G_SOURCE_CONTINUE;
        }, pet);
    }

    if (!shell.windows.empty())
        gtk_main();
    return GtkWindowHost::s_exit_code;
}

}

#include "shell_platform.h"
#include "window_geometry.h"

#include "../bridge.h"
#include "../page_server.h"

#include <cmath>
#include <cstdlib>
#include <gtk/gtk.h>
#include <map>
#include <memory>
#include <webkit2/webkit2.h>

namespace zub {

namespace {

// Physical pixel = logical pixel × scale; division back rounds toward −∞ so moves never overshoot.
int to_logical(int32_t physical, int scale)
{
    return static_cast<int>(std::floor(static_cast<double>(physical) / scale));
}

class GtkWindowHost final : public WindowHost {
public:
    explicit GtkWindowHost(GtkWindow* window)
        : m_window(window)
        , m_geometry(window)
    {
    }

    GtkWindow* gtk_window() const { return m_window; }

    Expected<CursorPosition> cursor_position() override
    {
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
        auto const found = m_geometry.work_area();
        if (!found)
            return Error { "no monitor holds the window" };
        auto const area = *found;
        auto const s = scale();
        return ScreenRect { area.x * s, area.y * s, static_cast<uint32_t>(area.width * s), static_cast<uint32_t>(area.height * s) };
    }

    Status set_outer_position(ScreenPoint point) override
    {
        auto const x = to_logical(point.x, scale());
        auto const y = to_logical(point.y, scale());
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
        gtk_window_set_keep_above(m_window, on);
        return Done {};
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
        auto frame = m_geometry.frame();
        if (!frame)
            return Error { "the window is not realized" };
        return *frame;
    }

    GtkWindow* m_window;
    WindowGeometry m_geometry;
};

struct Shell final : ShellApp {
    ShellConfig const* config {};
    CommandHandler handle_command;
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

void answer_scheme_request(WebKitURISchemeRequest* request, gpointer user_data)
{
    auto const& shell = *static_cast<Shell*>(user_data);
    // Everything after "scheme://host" is the address the page asked for.
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    auto const origin = shell.config->app_origin();
    std::string_view address = uri.starts_with(origin) ? uri.substr(origin.size() - 1) : std::string_view { "/" };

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

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer user_data)
{
    auto& shell = *static_cast<Shell*>(user_data);
    char* text = jsc_value_to_string(message);
    auto call = parse_bridge_message(text ? text : "", shell.config->bridge_key);
    g_free(text);

    Expected<std::string> result = Error { "" };
    if (!call) {
        result = Error { call.error() };
    } else {
        try {
            result = shell.handle_command(call->command, call->args, *shell.command_window);
        } catch (std::exception const& e) {
            result = Error { e.what() };
        }
    }
    if (result) {
        JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), result->c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(reply, result.error().c_str());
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

    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE,
        "enable-javascript", TRUE,
        "enable-back-forward-navigation-gestures", FALSE,
        "javascript-can-open-windows-automatically", FALSE,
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
    // A new window is never opened from the pet.
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }), nullptr);

    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

    auto const address = config.app_origin() + std::string(spec.page);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address.c_str());
    gtk_widget_show_all(window);

    auto host = std::make_unique<GtkWindowHost>(GTK_WINDOW(window));
    auto* raw = host.get();
    shell.windows.emplace(std::string(spec.label), std::move(host));
    return raw;
}

}

void prefer_x11_backend()
{
    if (std::getenv("GDK_BACKEND") == nullptr)
        gdk_set_allowed_backends("x11");
}

Expected<int> run_shell(ShellConfig const& config, CommandHandler handle_command, SetupStep setup)
{
    if (!gtk_init_check(nullptr, nullptr))
        return Error { "cannot open the display" };
    // Skia's CPU rasteriser keeps the window transparent and costs less than its GPU path on a
    // software-rendered desktop; a user's own choice stands. (The hardware acceleration
    // policy NEVER would turn the transparent window's background into black blocks.)
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);

    Shell shell;
    shell.config = &config;
    shell.handle_command = std::move(handle_command);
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

    if (!shell.windows.empty())
        gtk_main();
    return GtkWindowHost::s_exit_code;
}

}

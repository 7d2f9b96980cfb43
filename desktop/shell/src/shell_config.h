#pragma once
// Everything the shell knows, fixed at build time and built in memory at every start.

#include "page_table.h"
#include "result.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zub {

// Names the desktop entry, the icon and the autostart entry too.
inline constexpr std::string_view app_identifier = "app.zubpet.desktop";

struct AppIdentity {
    std::string_view product_name;
    std::string_view version;
    std::string_view description;
    std::string_view identifier;
};

enum class Resizable { No, Yes };
enum class Decorations { None, System };
enum class Transparency { Opaque, Transparent };
enum class Stacking { Normal, AlwaysOnTop };
enum class TaskbarEntry { Skip, Show };
enum class ZoomShortcuts { Off, On };

struct LogicalSize {
    int width;
    int height;
};

struct PetWindowSpec {
    std::string_view label;
    bool create_at_start;
    std::string page; // relative to the app origin
    std::string_view title;
    LogicalSize inner_size;
    LogicalSize min_inner_size;
    Resizable resizable;
    Decorations decorations;
    bool shadow;
    Transparency transparency;
    Stacking stacking;
    TaskbarEntry taskbar;
    ZoomShortcuts zoom_shortcuts;
};

struct WindowIcon {
    static constexpr int size = 16;
    std::array<uint8_t, size * size * 4> rgba; // 8-bit RGBA, rows top to bottom
};

// The pet service and the user under which the pet asks it for its current pet.
struct PetService {
    std::string api_base;
    std::string user_id;

    bool operator==(PetService const&) const = default;
};

inline constexpr std::string_view default_api_base = "http://127.0.0.1:8787/api";
inline constexpr std::string_view default_user_id = "web-demo-user";

struct ShellConfig {
    AppIdentity identity;
    std::vector<PetWindowSpec> windows;
    PageTable pages;
    std::string app_scheme; // the private scheme of the app origin
    std::string app_host;
    std::string bridge_key;
    std::string bridge_script;
    WindowIcon icon;
    PetService pet_service; // the one the page was opened with

    std::string app_origin() const { return app_scheme + "://" + app_host + "/"; }
};

// The pet page's address relative to the app origin. An `api_base` that is an http(s)
// address is handed to the page as its query parameter of that name; anything else is
// refused with the reason, and the page keeps its own default.
Expected<std::string> pet_page_address(std::optional<std::string_view> api_base, std::string_view user_id = default_user_id);

// An http(s) address with a host, without spaces or control characters, of sane length;
// otherwise the reason, naming the address as `what`.
Status check_service_address(std::string_view base, std::string_view what);

// Follows the pairing (see pairing.h) when there is one; else reads ZUB_API_BASE, which
// points the pet at another pet service (the tests run one on a free port); an unusable
// value is reported on standard error and ignored.
ShellConfig build_shell_config();

}

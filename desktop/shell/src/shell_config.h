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

struct ShellConfig {
    AppIdentity identity;
    std::vector<PetWindowSpec> windows;
    PageTable pages;
    std::string app_scheme; // the private scheme of the app origin
    std::string app_host;
    std::string bridge_key;
    std::string bridge_script;
    WindowIcon icon;

    std::string app_origin() const { return app_scheme + "://" + app_host + "/"; }
};

// The pet page's address relative to the app origin. An `api_base` that is an http(s)
// address is handed to the page as its query parameter of that name; anything else is
// refused with the reason, and the page keeps its own default.
Expected<std::string> pet_page_address(std::optional<std::string_view> api_base);

// Reads ZUB_API_BASE, which points the pet at another pet service (the tests run one on a
// free port); an unusable value is reported on standard error and ignored.
ShellConfig build_shell_config();

}

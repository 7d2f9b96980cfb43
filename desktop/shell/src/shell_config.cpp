#include "shell_config.h"

#include "bridge.h"

namespace zub {

namespace {

constexpr PetWindowSpec pet_window_spec {
    .label = "main",
    .create_at_start = true,
    .page = "index.html?desktop=1&user_id=web-demo-user",
    .title = "Zub Desktop Pet",
    .inner_size = { 280, 280 },
    .min_inner_size = { 220, 220 },
    .resizable = Resizable::No,
    .decorations = Decorations::None,
    .shadow = false,
    .transparency = Transparency::Transparent,
    .stacking = Stacking::AlwaysOnTop,
    .taskbar = TaskbarEntry::Show,
    .zoom_shortcuts = ZoomShortcuts::Off,
};

// A little duck's head, one character per pixel.
constexpr std::array<std::string_view, WindowIcon::size> icon_rows {
    "................",
    ".....ooooo......",
    "....oYYYYYo.....",
    "...oYYYYYYYo....",
    "...oYYYWKYYo....",
    "...oYYYKKYYoBB..",
    "...oYYYYYYYBBBB.",
    "....oYYYYYoBBB..",
    "..oooYYYYYoo....",
    ".oYYYYYYYYYYo...",
    "oYYYYYYYYYYYYo..",
    "oYYooYYYYYYYYo..",
    "oYYYYooYYYYYYo..",
    ".oYYYYYYYYYYo...",
    "..oooooooooo....",
    "................",
};

struct PaletteEntry {
    char key;
    std::array<uint8_t, 4> rgba;
};

constexpr std::array icon_palette {
    PaletteEntry { '.', { 0, 0, 0, 0 } },
    PaletteEntry { 'Y', { 255, 214, 64, 255 } },
    PaletteEntry { 'o', { 214, 150, 20, 255 } },
    PaletteEntry { 'B', { 255, 140, 26, 255 } },
    PaletteEntry { 'K', { 40, 36, 32, 255 } },
    PaletteEntry { 'W', { 255, 255, 255, 255 } },
};

WindowIcon draw_icon()
{
    WindowIcon icon {};
    for (int y = 0; y < WindowIcon::size; ++y) {
        for (int x = 0; x < WindowIcon::size; ++x) {
            for (auto const& entry : icon_palette) {
                if (entry.key != icon_rows[y][x])
                    continue;
                for (int channel = 0; channel < 4; ++channel)
                    icon.rgba[(y * WindowIcon::size + x) * 4 + channel] = entry.rgba[channel];
            }
        }
    }
    return icon;
}

}

ShellConfig build_shell_config()
{
    ShellConfig config {
        .identity = {
            .product_name = "Zub Desktop Pet",
            .version = "0.1.0",
            .description = "Zub Desktop Pet",
            .identifier = app_identifier,
        },
        .windows = { pet_window_spec },
        .pages = embedded_page_table(),
        .app_scheme = "zubpet",
        .app_host = "app",
        .bridge_key = random_bridge_key(),
        .bridge_script = {},
        .icon = draw_icon(),
    };
    config.bridge_script = bridge_script(config.bridge_key);
    return config;
}

}

/*
 * Builds the shell's configuration in one pass: it picks the pet service, turns it into the page's
 * relative address, draws the icon and joins these with the window, the pages and the bridge
 * script. A stored pairing wins over the ZUB_API_BASE variable, which wins over the built-in
 * address. The address check takes the name to use in its messages, so it is not tied to one
 * source of addresses.
 */
#include "shell_config.h"

#include "bridge.h"
#include "pairing.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace zub {

namespace {

constexpr std::string_view pet_page = "index.html?desktop=1&user_id=";

PetWindowSpec pet_window_spec(std::string page)
{
    return {
        .label = "main",
        .create_at_start = true,
        .page = std::move(page),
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
}

// Everything but unreserved characters escaped, as a query component.
std::string query_component(std::string_view text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // The byte is unsigned because isalnum is undefined for negative values and the shifted value
    // indexes the digits. A colon, 0x3A, gives 3 from the shift and 10 from the mask, so it comes
    // out as %3A.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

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
    // Starts all zero, so a character without a palette entry would stay a transparent pixel.
    WindowIcon icon {};
    for (int y = 0; y < WindowIcon::size; ++y) {
        for (int x = 0; x < WindowIcon::size; ++x) {
            for (auto const& entry : icon_palette) {
                if (entry.key != icon_rows[y][x])
                    continue;
                // Four bytes per pixel, row after row: the 'W' at x 7, y 4 starts at byte (4 * 16
                // + 7) * 4 = 284.
                for (int channel = 0; channel < 4; ++channel)
                    icon.rgba[(y * WindowIcon::size + x) * 4 + channel] = entry.rgba[channel];
            }
        }
    }
    return icon;
}

}

Status check_service_address(std::string_view base, std::string_view what)
{
    auto const name = std::string(what);
    auto const scheme_end = base.find("://");
    auto const scheme = base.substr(0, scheme_end);
    // Without a separator substr returns the whole text, so the bare word "http" would pass the
    // scheme comparison; the npos test is what refuses it. The comparison is case-sensitive.
    if (scheme_end == std::string_view::npos || (scheme != "http" && scheme != "https"))
        return Error { name + " must be an http:// or https:// address" };
    // With the scheme http the separator is at 4 and the host starts at 7; a slash at 14 leaves
    // the seven characters between, a port included. When no path follows, the count is huge and
    // substr stops at the end of the text.
    auto const host = base.substr(scheme_end + 3, base.find_first_of("/?#", scheme_end + 3) - scheme_end - 3);
    if (host.empty())
        return Error { name + " has no host" };
    // Read as unsigned, bytes above 0x7f pass; as negative chars they would count as control
    // characters.
    if (base.size() > 2048 || std::ranges::any_of(base, [](unsigned char c) { return c <= ' ' || c == 0x7f; }))
        return Error { name + " holds spaces or control characters, or is too long" };
    return Done {};
}

Expected<std::string> pet_page_address(std::optional<std::string_view> api_base, std::string_view user_id)
{
    auto const page = std::string(pet_page) + query_component(user_id);
    if (!api_base)
        return page;
    if (auto usable = check_service_address(*api_base, "ZUB_API_BASE"); !usable)
        return Error { usable.error() };
    // The base is escaped whole, so an & or ? inside it cannot split the page's own query.
    return page + "&api_base=" + query_component(*api_base);
}

ShellConfig build_shell_config()
{
    PetService service { std::string(default_api_base), std::string(default_user_id) };
    Expected<std::string> page = pet_page_address(std::nullopt);
    // A pairing replaces address and user together, while the variable changes the address alone
    // and keeps the default user.
    if (auto paired = load_pairing()) {
        service = *paired;
        page = pet_page_address(service.api_base, service.user_id);
    } else if (char const* value = std::getenv("ZUB_API_BASE"); value && *value) {
        page = pet_page_address(value);
        if (page) {
            // Set only once the page address was accepted, so that the page and the stored service
            // name the same place.
            service.api_base = value;
        } else {
            std::fprintf(stderr, "zub-desktop-pet: %s; using the built-in service address\n", page.error().c_str());
            page = pet_page_address(std::nullopt);
        }
    }
    ShellConfig config {
        .identity = {
            .product_name = "Zub Desktop Pet",
            .version = ZUB_VERSION,
            .description = "Zub Desktop Pet",
            .identifier = app_identifier,
        },
        .windows = { pet_window_spec(std::move(*page)) },
        .pages = embedded_page_table(),
        .app_scheme = "zubpet",
        .app_host = "app",
        .bridge_key = random_bridge_key(),
        .bridge_script = {},
        .icon = draw_icon(),
        .pet_service = std::move(service),
    };
    // Made from the key already stored in the config, so both hold the same one; this is why it
    // follows the initializer.
    config.bridge_script = bridge_script(config.bridge_key);
    return config;
}

}

/*
 * Turns the command line into a ServiceOptions by looking each argument up in one table, whose
 * entries check a value and store it. Parsing stops at the first bad argument and returns an error
 * text, so a caller gets either a complete set of options or none. After the loop, gaps are filled
 * from the default data folder and the ZUB_STORE variable, which therefore rank below the
 * arguments. The help text is written by hand beside the table and has to be kept in step with it.
 */
#include "config/service_options.h"

#include "xdg_folders.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <functional>

namespace zub::config {

namespace {

// Both bounds are inclusive, and `what` opens the error message, so callers pass the option's
// name.
Expected<int> parse_number(std::string_view text, int lowest, int highest, std::string_view what)
{
    int value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars skips no spaces and takes no plus sign. Empty text and a number too big for int
    // come back as an error, while "80x" parses as 80 but leaves `end` before the x; the end check
    // refuses it.
    if (error != std::errc {} || end != text.data() + text.size() || value < lowest || value > highest)
        return Error { std::string(what) + " must be a whole number from " + std::to_string(lowest) + " to " + std::to_string(highest) + ", not \"" + std::string(text) + "\"" };
    return value;
}

// Checks characters and length, not structure, so a dotted IPv4 address passes too. A colon fails,
// which keeps ports and bare IPv6 addresses out.
bool is_host_name(std::string_view host)
{
    return !host.empty() && host.size() <= 253 && std::ranges::all_of(host, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    });
}

// The dot admits forms with an IPv4 tail, such as ::ffff:127.0.0.1.
bool is_ipv6_literal(std::string_view host)
{
    return !host.empty() && std::ranges::all_of(host, [](char c) {
        return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' || c == '.';
    });
}

// HOST:PORT, with an IPv6 host in brackets.
Status set_listen(ServiceOptions& options, std::string_view text)
{
    // The last colon is the separator, since an IPv6 host has colons of its own: "[::1]:8787"
    // splits into "[::1]" and "8787".
    auto const colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return Error { "--listen wants HOST:PORT, like 127.0.0.1:8787, not \"" + std::string(text) + "\"" };
    auto host = text.substr(0, colon);
    // The size test comes first because front() and back() must not be called on an empty view,
    // which ":8787" would give.
    bool const bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed)
        host = host.substr(1, host.size() - 2);
    // An unbracketed "::1:8787" leaves the host "::1", which fails the host name test, so IPv6 is
    // accepted in brackets alone.
    if (bracketed ? !is_ipv6_literal(host) : !is_host_name(host))
        return Error { "--listen: \"" + std::string(host) + "\" is not a host name or address" };
    auto port = parse_number(text.substr(colon + 1), 0, 65535, "--listen's port");
    if (!port)
        return Error { port.error() };
    // Stored without the brackets, and after both halves have passed, so a bad port leaves the
    // host unchanged too.
    options.host = std::string(host);
    options.port = *port;
    return Done {};
}

// Checks for empty text alone; whether the folder exists is not looked at here.
Status set_folder(std::filesystem::path& folder, std::string_view text, std::string_view name)
{
    if (text.empty())
        return Error { std::string(name) + " wants a folder" };
    folder = std::filesystem::path(text);
    return Done {};
}

// One command line option: parse_options matches `name` exactly, and `apply` checks the value
// before storing it.
struct Option {
    std::string_view name;
    bool takes_value;
    std::function<Status(ServiceOptions&, std::string_view)> apply;
};

// The array's size is written out, so a new entry needs the count raised as well. A count that is
// too high would compile and leave an entry with an empty name and an empty `apply`, which throws
// when called.
std::array<Option, 11> const options_table { {
    { "--listen", true, set_listen },
    { "--data", true, [](ServiceOptions& o, std::string_view v) { return set_folder(o.data, v, "--data"); } },
    { "--workers", true, [](ServiceOptions& o, std::string_view v) -> Status {
         auto workers = parse_number(v, 1, max_workers, "--workers");
         if (!workers)
             return Error { workers.error() };
         o.workers = *workers;
         return Done {};
     } },
    { "--downloads", true, [](ServiceOptions& o, std::string_view v) -> Status {
         // set_folder fills a plain path, while `downloads` is optional; going through a local
         // keeps it unset when the value is refused.
         std::filesystem::path folder;
         if (auto status = set_folder(folder, v, "--downloads"); !status)
             return status;
         o.downloads = folder;
         return Done {};
     } },
    { "--cutout-model", true, [](ServiceOptions& o, std::string_view v) -> Status {
         if (v.empty())
             return Error { "--cutout-model wants an ONNX file" };
         o.cutout_model = std::filesystem::path(v);
         return Done {};
     } },
    { "--store", true, [](ServiceOptions& o, std::string_view v) -> Status {
         if (!v.starts_with("postgresql://") && !v.starts_with("postgres://"))
             return Error { "--store wants a postgresql:// address (leave it out for the embedded SQLite store)" };
         o.store = std::string(v);
         return Done {};
     } },
    { "--lease-ms", true, [](ServiceOptions& o, std::string_view v) -> Status {
         // The upper bound is one day, 86,400,000 ms, which fits an int.
         auto lease = parse_number(v, 300, 24 * 60 * 60 * 1000, "--lease-ms");
         if (!lease)
             return Error { lease.error() };
         o.lease_ms = *lease;
         return Done {};
     } },
    { "--retain-days", true, [](ServiceOptions& o, std::string_view v) -> Status {
         auto days = parse_number(v, 1, 3650, "--retain-days");
         if (!days)
             return Error { days.error() };
         o.retain_days = *days;
         return Done {};
     } },
    { "--allow-origin", true, [](ServiceOptions& o, std::string_view v) -> Status {
         auto const scheme = v.find("://");
         if (scheme == std::string_view::npos || scheme == 0 || v.substr(scheme + 3).empty() || v.substr(scheme + 3).find('/') != std::string_view::npos)
             return Error { "--allow-origin wants an origin like https://pets.example, not \"" + std::string(v) + "\"" };
         // Repeats add to the list, whereas a repeated single-value option overwrites the earlier
         // value.
         o.allowed_origins.emplace_back(v);
         return Done {};
     } },
    { "--public-host", true, [](ServiceOptions& o, std::string_view v) -> Status {
         if (!is_host_name(v))
             return Error { "--public-host wants a host name, not \"" + std::string(v) + "\"" };
         o.public_hosts.emplace_back(v);
         return Done {};
     } },
    { "--help", false, [](ServiceOptions& o, std::string_view) -> Status {
         // Parsing goes on after this, so a bad argument later in the line still yields an error
         // instead of the help flag.
         o.help = true;
         return Done {};
     } },
} };

}

std::filesystem::path default_data_folder()
{
    return xdg::data_home() / "ZubPetService";
}

Expected<ServiceOptions> parse_options(std::span<std::string_view const> arguments)
{
    ServiceOptions options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        auto argument = arguments[i];
        // Unset means no "=" was given, which differs from an empty value: "--data=" reaches
        // set_folder and is refused there, without swallowing the next argument.
        std::optional<std::string_view> value;
        if (auto equals = argument.find('='); argument.starts_with("--") && equals != std::string_view::npos) {
            // Split at the first "=", so a value may contain more of them, as in a database
            // address with parameters.
            value = argument.substr(equals + 1);
            argument = argument.substr(0, equals);
        }
        auto const* option = &*std::ranges::find(options_table, argument, &Option::name);
        if (option == options_table.data() + options_table.size())
            return Error { "unknown argument \"" + std::string(arguments[i]) + "\" (see --help)" };
        if (option->takes_value && !value) {
            if (i + 1 >= arguments.size())
                return Error { std::string(option->name) + " needs a value (see --help)" };
            // Advances the loop's own index so that the value isn't parsed as an option next. It
            // is taken as it stands, even when it begins with "--".
            value = arguments[++i];
        }
        if (!option->takes_value && value)
            return Error { std::string(option->name) + " takes no value" };
        if (auto status = option->apply(options, value.value_or("")); !status)
            return Error { status.error() };
    }
    // set_folder refuses empty text, so an empty path here means --data was not given.
    if (options.data.empty())
        options.data = default_data_folder();
    // The variable keeps a password out of the process list.
    if (char const* store = std::getenv("ZUB_STORE"); options.store.empty() && store && *store) {
        // Goes through the table's own entry, so the variable meets the same address check as the
        // argument; the prefix tells the user which of the two was wrong.
        if (auto status = std::ranges::find(options_table, "--store", &Option::name)->apply(options, store); !status)
            return Error { "ZUB_STORE: " + status.error() };
    }
    return options;
}

std::string_view usage_text()
{
    // The defaults and the 1 to 16 range are repeated here as text; change them together with
    // ServiceOptions and max_workers.
    return "Usage: zub-pet-service [options]\n"
           "Serves the Zub Desktop Pet site, cuts photos into pet pictures and renders action packs.\n"
           "\n"
           "  --listen HOST:PORT  address to listen on (default 127.0.0.1:8787; port 0 picks a free one)\n"
           "  --data DIR          folder of the database and the media\n"
           "                      (default $XDG_DATA_HOME/ZubPetService, else ~/.local/share/ZubPetService)\n"
           "  --workers N         actions rendered at the same time, 1 to 16 (default 2)\n"
           "  --downloads DIR     serve the plain files of DIR's sub-folders at /downloads/<sub>/<name>\n"
           "  --store URI         share a PostgreSQL database with other service processes\n"
           "                      (postgresql://user@host/db; also the variable ZUB_STORE, which\n"
           "                      keeps a password out of the process list; default: SQLite in --data)\n"
           "  --cutout-model FILE an ONNX salient-object model that seeds the photo cut-outs\n"
           "                      (1x3x320x320 RGB in, ImageNet mean and deviation; one channel out,\n"
           "                      0..1 or logits; without one a colour and focus heuristic seeds them)\n"
           "  --lease-ms N        how long a claimed action stays with a process that stops renewing\n"
           "                      it before another takes it back (default 30000)\n"
           "  --retain-days N     remove candidates and media no pet or job uses after N days\n"
           "                      (default 7)\n"
           "  --public-host NAME  also answer requests for this host name (behind a proxy; repeatable)\n"
           "  --allow-origin URL  let pages of this origin write (repeatable); GET answers any origin\n"
           "  --help              show this text\n";
}

}

/*
 * Reads pairing links, keeps the chosen service and user in a settings file, and holds the pairing
 * the running process follows. A link is parsed and checked, then saved, and only then recorded in
 * the shared state; a failure on the way leaves the followed service as it was and records a
 * refusal. Values read back from the file pass the same check as those from a link. The shared
 * state sits behind one mutex, and its answer for the page is built as JSON under that lock.
 */
#include "pairing.h"

#include "atomic_file.h"
#include "hex_digit.h"
#include "state_store.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

namespace zub {

namespace {

using Json = nlohmann::json;

constexpr std::string_view link_scheme = "zubpet:";
constexpr std::string_view link_start = "zubpet://pair";
constexpr size_t max_link_length = 4096;
constexpr size_t max_settings_size = 16 * 1024;

// Percent-decoding of a query value, '+' as a space; none for a broken escape.
std::optional<std::string> decode_component(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c != '%') {
            out.push_back(c);
        } else {
            // Both digits must be there: "%4" at the end of the text is refused, while "%2F" gives
            // 2 * 16 + 15 = 47, a slash.
            if (i + 2 >= text.size())
                return std::nullopt;
            int const high = hex_value(text[i + 1]);
            int const low = hex_value(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        }
    }
    return out;
}

// Only the text is lowered, so start must be given in lower case. The cast matters because tolower
// is undefined for negative char values.
bool starts_with_ignoring_case(std::string_view text, std::string_view start)
{
    if (text.size() < start.size())
        return false;
    for (size_t i = 0; i < start.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != start[i])
            return false;
    }
    return true;
}

// claim_or_wake in main.cpp stops retrying on an error that begins with these very words, so both
// texts must change together.
Error refused(std::string const& why)
{
    return Error { "the pairing link was refused: " + why };
}

Expected<PetService> checked(PetService service, std::string_view what)
{
    if (auto usable = check_service_address(service.api_base, what); !usable)
        return Error { usable.error() };
    if (!is_visitor_key(service.user_id))
        return Error { "its user is not a visitor key (22 to 64 letters, digits, '-' or '_')" };
    return service;
}

// The running pet's side, shared by the socket's handler and the page's command.
struct Followed {
    std::mutex lock;
    PetService service { std::string(default_api_base), std::string(default_user_id) };
    bool paired { false };
    // Rises with every recorded outcome, so two refusals in a row can be told apart; 0 means
    // nothing has been recorded yet.
    unsigned serial { 0 };
    PairingOutcome last { PairingOutcome::Paired };
};

Followed& followed()
{
    static Followed state;
    return state;
}

// Without a service, the followed one and its paired flag stay untouched and only the event
// changes; this is how a refusal is noted.
void record(PairingOutcome outcome, std::optional<PetService> service, bool paired)
{
    auto& state = followed();
    std::lock_guard guard(state.lock);
    if (service) {
        state.service = std::move(*service);
        state.paired = paired;
    }
    state.last = outcome;
    ++state.serial;
}

constexpr std::string_view outcome_text(PairingOutcome outcome)
{
    switch (outcome) {
    case PairingOutcome::Paired:
        return "paired";
    case PairingOutcome::Refused:
        return "refused";
    case PairingOutcome::Unpaired:
        return "unpaired";
    }
    return "paired";
}

}

// Looks at the scheme alone: "zubpet:other" passes here and is turned down with a reason by
// parse_pair_link.
bool is_pair_link(std::string_view argument)
{
    return starts_with_ignoring_case(argument, link_scheme);
}

bool is_visitor_key(std::string_view key)
{
    if (key.size() < 22 || key.size() > 64)
        return false;
    for (unsigned char c : key) {
        if (!std::isalnum(c) && c != '-' && c != '_')
            return false;
    }
    return true;
}

Expected<PetService> parse_pair_link(std::string_view link)
{
    if (link.size() > max_link_length)
        return refused("it is too long");
    if (!starts_with_ignoring_case(link, link_start))
        return refused("it is not a zubpet://pair link");
    auto rest = link.substr(link_start.size());
    if (rest.starts_with('/'))
        rest.remove_prefix(1);
    if (!rest.starts_with('?'))
        return refused("it names no service and user");
    rest.remove_prefix(1);
    if (auto const fragment = rest.find('#'); fragment != std::string_view::npos)
        rest = rest.substr(0, fragment);

    std::optional<std::string> api;
    std::optional<std::string> user;
    while (!rest.empty()) {
        auto const end = rest.find('&');
        auto const pair = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view {} : rest.substr(end + 1);
        auto const equals = pair.find('=');
        auto const name = pair.substr(0, equals);
        // Decoded before the name is looked at, so a broken escape refuses the link even in a
        // parameter that would be ignored. Names themselves are compared undecoded.
        auto value = decode_component(equals == std::string_view::npos ? std::string_view {} : pair.substr(equals + 1));
        if (!value)
            return refused("it holds a broken escape");
        auto* slot = name == "api" ? &api : name == "user" ? &user : nullptr;
        if (!slot)
            continue;
        // A repeated name is refused even with the same value, so there is no question of which
        // one counts.
        if (*slot)
            return refused("it names its " + std::string(name) + " twice");
        *slot = std::move(*value);
    }
    // An empty "user=" gets past this test, as the name was present, and fails on its length in
    // checked().
    if (!api || !user)
        return refused("it lacks its api or its user");
    auto service = checked(PetService { std::move(*api), std::move(*user) }, "its api");
    if (!service)
        return refused(service.error());
    return service;
}

std::filesystem::path pairing_path()
{
    return pet_state_path().parent_path() / "pairing.json";
}

std::optional<PetService> load_pairing()
{
    auto const path = pairing_path();
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return std::nullopt;
    auto const report = [&](std::string const& why) {
        std::fprintf(stderr, "zub-desktop-pet: %s: %s; following the default service\n", path.c_str(), why.c_str());
        return std::nullopt;
    };
    std::ifstream file(path, std::ios::binary);
    // One byte more than the limit is asked for, so an oversized file shows itself without being
    // read whole.
    std::string text(max_settings_size + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(file.gcount()));
    if (text.size() > max_settings_size)
        return report("too large");
    // With exceptions off, bad JSON gives a discarded value, which is no object; an unreadable
    // file ends up here as empty text and is reported the same way.
    auto const value = Json::parse(text, nullptr, false);
    if (!value.is_object() || !value.contains("api_base") || !value.contains("user_id") || !value["api_base"].is_string() || !value["user_id"].is_string())
        return report("not a pairing");
    auto service = checked(PetService { value["api_base"].get<std::string>(), value["user_id"].get<std::string>() }, "its api_base");
    if (!service)
        return report(service.error());
    return *service;
}

Status save_pairing(PetService const& service)
{
    auto const path = pairing_path();
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error)
        return Error { path.parent_path().string() + ": " + error.message() };
    auto const text = nlohmann::ordered_json { { "api_base", service.api_base }, { "user_id", service.user_id } }.dump(2) + "\n";
    // The pieces only view the text, which must therefore outlive the call to replace_file.
    std::array<std::string_view, 1> const pieces { text };
    return replace_file(path, pieces);
}

Status remove_pairing()
{
    std::error_code error;
    // A file that is already gone sets no error, so removing the pairing twice succeeds.
    std::filesystem::remove(pairing_path(), error);
    if (error)
        return Error { pairing_path().string() + ": " + error.message() };
    return Done {};
}

void follow_pet_service(PetService service)
{
    auto& state = followed();
    std::lock_guard guard(state.lock);
    // Must be read before the move below empties the service. The user alone decides: a custom
    // address with the default user counts as unpaired. The serial stays put, so this raises no
    // event.
    state.paired = service.user_id != default_user_id;
    state.service = std::move(service);
}

Expected<PetService> take_pair_link(std::string_view link)
{
    auto service = parse_pair_link(link);
    if (!service) {
        record(PairingOutcome::Refused, std::nullopt, false);
        return service;
    }
    // Saved before it is recorded, so the process does not follow a pairing that the next start
    // would not find.
    if (auto saved = save_pairing(*service); !saved) {
        record(PairingOutcome::Refused, std::nullopt, false);
        return Error { "the pairing could not be kept: " + saved.error() };
    }
    record(PairingOutcome::Paired, *service, true);
    return service;
}

PetService default_pet_service()
{
    PetService service { std::string(default_api_base), std::string(default_user_id) };
    // An unset, empty or unusable variable leaves the default address in place; the user is the
    // default one either way.
    if (char const* value = std::getenv("ZUB_API_BASE"); value && *value && check_service_address(value, "ZUB_API_BASE"))
        service.api_base = value;
    return service;
}

Status take_unpair()
{
    auto removed = remove_pairing();
    // Recorded only once the file is gone; if removal fails, the pairing stays followed and no
    // event is raised.
    if (removed)
        record(PairingOutcome::Unpaired, default_pet_service(), false);
    return removed;
}

std::string pet_service_answer()
{
    auto& state = followed();
    std::lock_guard guard(state.lock);
    nlohmann::ordered_json answer {
        { "api_base", state.service.api_base },
        { "user_id", state.service.user_id },
        { "paired", state.paired },
        { "event", nullptr },
    };
    // The event stays null until something is recorded; after a first refusal it is serial 1 with
    // outcome "refused".
    if (state.serial > 0)
        answer["event"] = { { "serial", state.serial }, { "outcome", outcome_text(state.last) } };
    return answer.dump();
}

}

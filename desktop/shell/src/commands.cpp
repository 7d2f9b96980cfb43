/*
 * Answers the page's calls. answer_call queues a save with its arguments still unread, starts a
 * DesktopWait for a call that waits on the desktop, and passes other names to handle_command,
 * which finds them in a table and answers at once. Calls that travel as requests enter through
 * answer_posted_call, where even the key check happens inside the queued read. Table commands work
 * on the WindowHost and return JSON or an Error, which reaches the page through a Reply. Fallbacks
 * for window size, work area and monitors keep snapshots and moves working when the host cannot
 * tell them.
 */
#include "commands.h"

#include "bridge.h"
#include "json_integer.h"
#include "monitor_union.h"
#include "pairing.h"
#include "state_store.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace zub {

namespace {

using Json = nlohmann::json;
using Result = Expected<nlohmann::ordered_json>;

std::string missing_key_text(std::string_view command, std::string_view key)
{
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_arg_text(std::string_view command, std::string_view key, std::string_view detail)
{
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

// Null means the key is absent or args is no object; a key holding JSON null still gives a
// pointer, so callers can tell the two apart. The pointer is into args and lasts no longer than
// it.
Json const* find_arg(Json const& args, std::string_view key)
{
    if (!args.is_object())
        return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

// Integers are strict: a fraction, a string, null or a value outside 32 bits is refused, never rounded.
Expected<int32_t> int32_arg(std::string_view command, Json const& args, std::string_view key)
{
    auto const* value = find_arg(args, key);
    if (!value)
        return Error { missing_key_text(command, key) };
    int32_t n = 0;
    switch (read_json_integer(*value, n)) {
    case JsonInteger::read:
        return n;
    case JsonInteger::out_of_range:
        return Error { invalid_arg_text(command, key, "invalid value: integer `" + value->dump() + "`, expected i32") };
    case JsonInteger::not_an_integer:
        break;
    }
    return Error { invalid_arg_text(command, key, "invalid type: " + std::string(value->type_name()) + " `" + value->dump() + "`, expected i32") };
}

// An unknown size does not fail the command; the fallback stands in for it.
ScreenSize window_size_or_fallback(WindowHost& host)
{
    auto size = host.outer_size();
    return size ? *size : fallback_window_size;
}

nlohmann::ordered_json point_json(ScreenPoint p)
{
    return { { "x", p.x }, { "y", p.y } };
}

nlohmann::ordered_json rect_json(ScreenRect r)
{
    return { { "x", r.x }, { "y", r.y }, { "width", r.width }, { "height", r.height } };
}

// The host's monitors; one standing for the work area when it tells none.
std::vector<MonitorArea> monitors_or_work_area(WindowHost& host, ScreenRect work_area)
{
    // Callers can count on at least one monitor, whose geometry then equals its work area.
    auto monitors = host.monitors();
    if (monitors.empty())
        monitors.push_back({ work_area, work_area });
    return monitors;
}

// The cursor and the window position are required, and failing to get either fails the snapshot;
// the size and the work area have fallbacks. DesktopWait uses this too, so a field added here also
// becomes something whose change ends a wait.
Result desktop_snapshot(std::string_view, Json const&, WindowHost& host)
{
    auto cursor = host.cursor_position();
    if (!cursor)
        return Error { cursor.error() };
    auto position = host.outer_position();
    if (!position)
        return Error { position.error() };
    auto const size = window_size_or_fallback(host);
    auto const work_area = current_work_area(host);

    nlohmann::ordered_json snapshot;
    snapshot["cursor"] = point_json({ round_cursor_coordinate(cursor->x), round_cursor_coordinate(cursor->y) });
    snapshot["window"] = rect_json({ position->x, position->y, size.width, size.height });
    snapshot["work_area"] = rect_json(work_area);
    // ordered_json keeps its members in a vector, so this reference holds only until another
    // member is added. The loop must finish before cursor_live is set.
    auto& monitors = snapshot["monitors"] = nlohmann::ordered_json::array();
    for (auto const& monitor : monitors_or_work_area(host, work_area))
        monitors.push_back({ { "geometry", rect_json(monitor.geometry) }, { "work_area", rect_json(monitor.work_area) } });
    snapshot["cursor_live"] = host.cursor_live();
    return snapshot;
}

Result move_pet_window(std::string_view command, Json const& args, WindowHost& host)
{
    // Both coordinates are read before the host is touched, so a bad y does not move the window
    // along x.
    auto x = int32_arg(command, args, "x");
    if (!x)
        return Error { x.error() };
    auto y = int32_arg(command, args, "y");
    if (!y)
        return Error { y.error() };

    auto const work_area = current_work_area(host);
    // The requested place is only a wish: the window goes to the clamped position, and the null
    // answer does not tell the page that it differs.
    auto const target = clamp_window_position({ *x, *y }, window_size_or_fallback(host), monitors_or_work_area(host, work_area), work_area);
    if (auto moved = host.set_outer_position(target); !moved)
        return Error { moved.error() };
    return nlohmann::ordered_json(nullptr);
}

Result hide_pet_window(std::string_view, Json const&, WindowHost& host)
{
    if (auto hidden = host.hide(); !hidden)
        return Error { hidden.error() };
    return nlohmann::ordered_json(nullptr);
}

Result exit_app(std::string_view, Json const&, WindowHost& host)
{
    host.request_exit(0);
    return nlohmann::ordered_json(nullptr);
}

// One rectangle of set_input_regions: an object with integer x, y (signed 32-bit) and
// width, height (0 up to max_input_rect_side).
Expected<WindowRect> input_rect_arg(std::string_view command, Json const& value, size_t index)
{
    auto const key = "rects[" + std::to_string(index) + "]";
    if (!value.is_object())
        return Error { invalid_arg_text(command, key, "invalid type: " + std::string(value.type_name()) + ", expected a rectangle") };
    // Reads one whole-number member within low and high, both allowed. Errors name the member by
    // its full place, such as rects[2].width.
    auto const field = [&](std::string_view name, int64_t low, int64_t high) -> Expected<int64_t> {
        auto const* member = find_arg(value, name);
        auto const member_key = key + "." + std::string(name);
        if (!member)
            return Error { missing_key_text(command, member_key) };
        int64_t n = 0;
        switch (read_json_integer(*member, n, low, high)) {
        case JsonInteger::read:
            return n;
        case JsonInteger::out_of_range:
            return Error { invalid_arg_text(command, member_key, "invalid value: integer `" + member->dump() + "`, expected " + std::to_string(low) + " to " + std::to_string(high)) };
        case JsonInteger::not_an_integer:
            break;
        }
        return Error { invalid_arg_text(command, member_key, "invalid type: " + std::string(member->type_name()) + " `" + member->dump() + "`, expected an integer") };
    };
    constexpr int64_t int32_low = std::numeric_limits<int32_t>::min();
    constexpr int64_t int32_high = std::numeric_limits<int32_t>::max();
    auto x = field("x", int32_low, int32_high);
    if (!x)
        return Error { x.error() };
    auto y = field("y", int32_low, int32_high);
    if (!y)
        return Error { y.error() };
    auto width = field("width", 0, max_input_rect_side);
    if (!width)
        return Error { width.error() };
    auto height = field("height", 0, max_input_rect_side);
    if (!height)
        return Error { height.error() };
    // The ranges checked above are what make these narrowing casts keep their values.
    return WindowRect { static_cast<int32_t>(*x), static_cast<int32_t>(*y), static_cast<uint32_t>(*width), static_cast<uint32_t>(*height) };
}

// The parts of the window the page draws on, which alone take pointer input.
Result set_input_regions(std::string_view command, Json const& args, WindowHost& host)
{
    auto const* rects = find_arg(args, "rects");
    if (!rects)
        return Error { missing_key_text(command, "rects") };
    if (!rects->is_array())
        return Error { invalid_arg_text(command, "rects", "invalid type: " + std::string(rects->type_name()) + ", expected an array of rectangles") };
    // The count is checked before any rectangle is read, which bounds the work and the size of the
    // region.
    if (rects->size() > max_input_rects)
        return Error { invalid_arg_text(command, "rects", "invalid length " + std::to_string(rects->size()) + ", expected at most " + std::to_string(max_input_rects)) };
    std::vector<WindowRect> region;
    // The whole list is read before the host sees it, so one bad rectangle leaves the earlier
    // region in force. An empty array passes and hands the host an empty region.
    for (size_t index = 0; index < rects->size(); ++index) {
        auto rect = input_rect_arg(command, (*rects)[index], index);
        if (!rect)
            return Error { rect.error() };
        region.push_back(*rect);
    }
    if (auto shaped = host.set_input_region(region); !shaped)
        return Error { shaped.error() };
    return nlohmann::ordered_json(nullptr);
}

Result load_state(std::string_view, Json const&, WindowHost&)
{
    auto loaded = load_pet_state();
    if (!loaded)
        return Error { loaded.error() };
    // Having no saved record is not a failure: the page gets null, and an Error only when loading
    // failed.
    if (!loaded->has_value())
        return nlohmann::ordered_json(nullptr);
    return saved_pet_state_to_json(**loaded);
}

// A name and the function that answers it. The function is given the name again for use in its
// error texts.
struct Command {
    std::string_view name;
    Result (*run)(std::string_view command, Json const& args, WindowHost&);
};

// Which pet service and user the pet follows, and the last pairing event.
Result pet_service(std::string_view, Json const&, WindowHost&)
{
    // This parse throws on malformed text and nothing here catches it, so pet_service_answer must
    // return valid JSON.
    return nlohmann::ordered_json::parse(pet_service_answer());
}

// Holds the commands that answer before they return. Saving and waiting answer later through a
// Reply, so answer_call picks them out first and handle_command does not know them.
constexpr std::array commands {
    Command { "desktop_snapshot", desktop_snapshot },
    Command { "move_pet_window", move_pet_window },
    Command { "load_pet_state", load_state },
    Command { "hide_pet_window", hide_pet_window },
    Command { "exit_app", exit_app },
    Command { "set_input_regions", set_input_regions },
    Command { "pet_service", pet_service },
};

constexpr std::string_view save_command = "save_pet_state";
constexpr std::string_view wait_command = "wait_desktop_change";

// A page with nothing to do until the desktop changes waits here instead of asking 30 times
// a second. The answer, a snapshot, goes out when it differs from the one the page has
// (`since`) or when `wait_ms` is over. Where the window system tells of every change the
// desktop is looked at when it does (and now and then to make sure); elsewhere the pointer
// is looked at every desktop_watch_ms.
struct DesktopWait : std::enable_shared_from_this<DesktopWait> {
    // Held by reference, so the host must outlive the timers that keep this wait alive.
    WindowHost& host;
    // Null when the page sent none, which equals no snapshot and so brings an answer at the first
    // look.
    Json since;
    std::chrono::steady_clock::time_point until;
    Reply reply;
    // Counts the looks: a timer or a notice armed for an earlier one finds it taken.
    unsigned looks { 0 };

    DesktopWait(WindowHost& h, Json s, std::chrono::steady_clock::time_point u, Reply r)
        : host(h)
        , since(std::move(s))
        , until(u)
        , reply(std::move(r))
    {
    }

    // Takes a snapshot and either answers or arms the next look. The object must already be owned
    // by a shared_ptr, or shared_from_this throws.
    void look()
    {
        // Raised before anything else, so callbacks armed by earlier looks are stale from here on.
        // If a notice from look 1 starts look 2, the timer from look 1 later finds 2 instead of 1
        // and does nothing. As an answering look arms nothing, the reply is used once.
        ++looks;
        auto snapshot = desktop_snapshot(wait_command, Json::object(), host);
        if (!snapshot) {
            reply(Error { snapshot.error() });
            return;
        }
        auto text = snapshot->dump();
        auto const now = std::chrono::steady_clock::now();
        // The snapshot is turned into the same type as since, whose comparison ignores the order
        // of members. A failed snapshot has already ended the wait above.
        if (Json::parse(text) != since || now >= until) {
            reply(std::move(text));
            return;
        }
        // The timer holds a strong reference and so keeps the wait alive between looks.
        auto const look_again = [self = shared_from_this(), round = looks] {
            if (self->looks == round)
                self->look();
        };
        auto watch_ms = desktop_watch_ms;
        // The notice holds only a weak reference: a desktop that never changes does not keep an
        // answered wait in memory.
        auto const noticed = [wait = weak_from_this(), round = looks] {
            if (auto self = wait.lock(); self && self->looks == round)
                self->look();
        };
        if (host.on_next_desktop_change(weak_from_this(), noticed)) {
            // With notices the timer is a backstop, set to the time left but at most
            // desktop_told_watch_ms. Rounding up avoids firing just short of the deadline: 0.4 ms
            // left becomes 1 ms, not 0. Without notices the interval ignores the deadline, so the
            // answer may come up to about one interval after it.
            auto const left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
            watch_ms = static_cast<unsigned>(std::clamp<long long>(left, 1, desktop_told_watch_ms));
        }
        host.after(watch_ms, look_again);
    }
};

void wait_desktop_change(Json const& args, WindowHost& host, Reply reply)
{
    auto wait_ms = int32_arg(wait_command, args, "wait_ms");
    if (!wait_ms) {
        reply(Error { wait_ms.error() });
        return;
    }
    auto const* since = find_arg(args, "since");
    // Negative waits count as 0, which makes the first look answer at once; long ones are cut to
    // longest_desktop_wait_ms.
    auto const wait = std::chrono::milliseconds(std::clamp(*wait_ms, 0, longest_desktop_wait_ms));
    // since is copied because args is gone by the time a later look compares it.
    auto waiting = std::make_shared<DesktopWait>(host, since ? *since : Json(), std::chrono::steady_clock::now() + wait, std::move(reply));
    waiting->look();
}

}

// Rounds to the nearest integer, so 2.5 gives 3 and -2.5 gives -3. NaN becomes 0, and values
// beyond 32 bits, infinities included, become the nearest limit; casting them directly would be
// undefined.
int32_t round_cursor_coordinate(double value)
{
    if (std::isnan(value))
        return 0;
    auto const rounded = std::round(value); // halves away from zero
    if (rounded <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (rounded >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(rounded);
}

ScreenRect current_work_area(WindowHost& host)
{
    auto area = host.monitor_work_area();
    return area ? *area : fallback_work_area;
}

ScreenPoint clamp_window_position(ScreenPoint requested, ScreenSize window, ScreenRect area)
{
    // Signed 32-bit arithmetic with the sizes taken as signed, wrapping like the window system's own.
    auto const wrap_sum = [](int32_t a, uint32_t b, uint32_t c) {
        // Unsigned sums wrap where signed overflow would be undefined. An area at 0 with width
        // 1920 and a window of 300 give a largest x of 1620.
        return static_cast<int32_t>(static_cast<uint32_t>(a) + b - c);
    };
    auto const max_x = wrap_sum(area.x, area.width, window.width);
    auto const max_y = wrap_sum(area.y, area.height, window.height);

    ScreenPoint p = requested;
    if (p.x < area.x)
        p.x = area.x;
    // The upper limit is applied last and so wins when the window is larger than the area. With an
    // area from 0 to 800 and a window of 1000, max_x is -200: a requested 50 becomes -200, lining
    // up the right edges while the left one sticks out.
    if (p.x > max_x)
        p.x = max_x;
    if (p.y < area.y)
        p.y = area.y;
    if (p.y > max_y)
        p.y = max_y;
    return p;
}

ScreenPoint clamp_window_position(ScreenPoint requested, ScreenSize window, std::span<MonitorArea const> monitors, ScreenRect current_area)
{
    std::vector<ScreenRect> areas;
    for (auto const& monitor : monitors)
        areas.push_back(monitor.work_area);
    // Places are sought over the work areas of all monitors together, so a window may move from
    // one to another. Only when that yields no place is the request clamped to the current area
    // alone.
    auto const ranges = standing_ranges(window, areas);
    if (auto place = nearest_standing_place(requested, ranges))
        return *place;
    return clamp_window_position(requested, window, current_area);
}

Expected<std::string> handle_command(std::string_view name, Json const& args, WindowHost& host)
{
    for (auto const& command : commands) {
        if (command.name != name)
            continue;
        auto result = command.run(name, args, host);
        if (!result)
            return Error { result.error() };
        // Success is JSON text, so a command without a result answers with the word null.
        return result->dump();
    }
    return Error { "command " + std::string(name) + " not found" };
}

Expected<SavedPetState> save_request(std::string_view command, Json const& args)
{
    auto const* state = find_arg(args, "state");
    if (!state)
        return Error { missing_key_text(command, "state") };
    // The record is checked here, and its fault is reported as an invalid state argument.
    auto record = saved_pet_state_from_json(*state);
    if (!record)
        return Error { invalid_arg_text(command, "state", record.error()) };
    return record;
}

Expected<SavedPetState> save_request_from_text(std::string_view command, std::string_view args_text)
{
    auto args = parse_bridge_args(args_text);
    if (!args)
        return Error { args.error() };
    return save_request(command, *args);
}

void answer_call(std::string_view name, std::string args_text, WindowHost& host, SaveQueue& saves, Reply reply)
{
    // The reply is moved on or called in exactly one branch, so each call is answered through one
    // path.
    if (name != save_command) {
        auto args = parse_bridge_args(args_text);
        if (!args)
            reply(Error { args.error() });
        else if (name == wait_command)
            wait_desktop_change(*args, host, std::move(reply));
        else
            reply(handle_command(name, *args, host));
        return;
    }
    // The read runs later on the save thread, so it owns its name and text; name is only a view
    // that may be gone by then. Parsing there keeps a large picture off the window's thread.
    auto read = [command = std::string(name), text = std::move(args_text)] { return save_request_from_text(command, text); };
    saves.submit(std::move(read), [reply = std::move(reply)](Status const& saved) {
        if (saved)
            reply(std::string("null"));
        else
            reply(Error { saved.error() });
    });
}

void answer_posted_call(PostedMessage message, std::string key, SaveQueue& saves, Reply reply)
{
    // Fetching the body, checking the key and reading the record all happen inside the queued
    // read. A failure at any step comes back as the read's Error.
    auto read = [message = std::move(message), key = std::move(key)]() -> Expected<SavedPetState> {
        auto text = message();
        if (!text)
            return Error { text.error() };
        auto call = parse_bridge_message(*text, key);
        if (!call)
            return Error { call.error() };
        // A valid key alone is not enough on this path: a posted exit_app is refused, as only the
        // save command may travel this way.
        if (call->command != posted_command)
            return Error { "command " + call->command + " not found" };
        return save_request_from_text(call->command, call->args_text);
    };
    saves.submit(std::move(read), [reply = std::move(reply)](Status const& saved) {
        if (saved)
            reply(std::string("null"));
        else
            reply(Error { saved.error() });
    });
}

}

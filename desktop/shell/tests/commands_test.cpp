/*
 * Checks the commands the page can call, and the rounding and clamping beneath them, against a
 * fake window host. A test sets the host's readings to values or errors, sends a command through
 * handle_command or answer_call, then compares the JSON or error text and what the host recorded.
 * Waits for a desktop change are answered through a callback; the host keeps their timers and
 * change watchers until the test runs them with run_later or tell_change, so the order of those
 * calls is the order of events. Expected positions are worked out from window size and work area.
 */
#include "commands.h"
#include "fake_window_host.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

using namespace zub;
using zub::testing::FakeWindowHost;
using Json = nlohmann::json;

namespace {

constexpr auto int32_max = std::numeric_limits<int32_t>::max();
constexpr auto int32_min = std::numeric_limits<int32_t>::min();

TEST(CursorRounding, HalvesAwayFromZeroAndSaturates)
{
    struct Case {
        double in;
        int32_t out;
    };
    // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. 2147483647.5 would round to
    // 2147483648, one more than int32_t holds, so it stays at the maximum; -2147483648.5 stops at
    // the minimum in the same way. Not-a-number gives 0. A plain cast of such values to int32_t
    // would be undefined behaviour.
    Case const cases[] = {
        { 100.5, 101 }, { -0.5, -1 }, { 0.49, 0 }, { -2.5, -3 }, { 2.5, 3 }, { 7.0, 7 },
        { 1e12, int32_max }, { -1e12, int32_min }, { 2147483647.4, int32_max }, { 2147483647.5, int32_max },
        { -2147483648.5, int32_min }, { std::nan(""), 0 },
        { std::numeric_limits<double>::infinity(), int32_max }, { -std::numeric_limits<double>::infinity(), int32_min },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(round_cursor_coordinate(c.in), c.out);
    }
}

TEST(WindowClamp, LowerBoundFirstUpperBoundLast)
{
    struct Case {
        char const* name;
        ScreenPoint requested;
        ScreenSize window;
        ScreenRect area;
        ScreenPoint expected;
    };
    // The limits are the area's near edge and its far edge less the window: 1920 - 280 = 1640
    // across, 40 + 1000 - 280 = 760 down. A window 2000 wide in 1920 has its upper limit, -80,
    // below its lower limit, 0. As the upper one is applied last, any request ends at -80, with
    // the right edges aligned. std::clamp must not be used for this, since it is undefined when
    // the limits cross.
    Case const cases[] = {
        { "inside stays", { 500, 300 }, { 280, 280 }, { 0, 0, 1920, 1080 }, { 500, 300 } },
        { "left of the area", { -50, 300 }, { 280, 280 }, { 0, 0, 1920, 1080 }, { 0, 300 } },
        { "beyond the right limit", { 5000, 300 }, { 280, 280 }, { 0, 0, 1920, 1080 }, { 1640, 300 } },
        { "above and below", { 10, -9 }, { 280, 280 }, { 0, 40, 1920, 1000 }, { 10, 40 } },
        { "below the bottom", { 10, 9000 }, { 280, 280 }, { 0, 40, 1920, 1000 }, { 10, 760 } },
        { "window wider than the area", { 0, 0 }, { 2000, 280 }, { 0, 0, 1920, 1080 }, { -80, 0 } },
        { "wider window sent far right", { 3000, 0 }, { 2000, 280 }, { 0, 0, 1920, 1080 }, { -80, 0 } },
        { "wider window sent far left", { -3000, 0 }, { 2000, 280 }, { 0, 0, 1920, 1080 }, { -80, 0 } },
        { "monitor left of primary", { -100, 10 }, { 280, 280 }, { -1280, 0, 1280, 1024 }, { -280, 10 } },
        { "extreme request", { int32_min, int32_max }, { 280, 280 }, { 0, 0, 1920, 1080 }, { 0, 800 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clamp_window_position(c.requested, c.window, c.area), c.expected);
    }
}

// The page waits for a change of the desktop: answered at once when its snapshot is already
// out of date, else at the first look that sees one, or when its wait is over.
TEST(DesktopWait, AnswersAtTheFirstChangeOrAtTheEndOfTheWait)
{
    // The queue's writer only reports success, so the test touches no state file.
    SaveQueue saves([](SavedPetState const&) -> Status { return Done {}; });
    FakeWindowHost host;
    auto const snapshot = Json::parse(*handle_command("desktop_snapshot", Json::object(), host));
    std::vector<Expected<std::string>> answers;
    // Answers are collected in the order they arrive, which may be during a later run_later call.
    // The callback holds a reference to the vector, and each index below counts from the start of
    // the test.
    auto const wait = [&](Json args) {
        answer_call("wait_desktop_change", args.dump(), host, saves, [&](Expected<std::string> r) { answers.push_back(std::move(r)); });
    };

    // The page claims a pointer position that the host does not report, so its snapshot is out of
    // date from the start. The answer is the host's present snapshot, not the one sent.
    auto stale = snapshot;
    stale["cursor"]["x"] = 5;
    wait({ { "since", stale }, { "wait_ms", 1000 } });
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(Json::parse(*answers[0]), snapshot);
    EXPECT_TRUE(host.later.empty());

    // Unchanged: it looks again after desktop_watch_ms, and answers once the pointer moved.
    wait({ { "since", snapshot }, { "wait_ms", 1000 } });
    // The first look found nothing new, so one further look is planned and no answer is given yet.
    ASSERT_EQ(host.later.size(), 1u);
    EXPECT_EQ(host.later[0].first, desktop_watch_ms);
    // This look finds nothing either. It has to plan another, or the run_later after the pointer's
    // move would have nothing to run.
    EXPECT_EQ(host.run_later(), 1u);
    EXPECT_EQ(answers.size(), 1u);
    host.cursor = CursorPosition { 700, 20 };
    EXPECT_EQ(host.run_later(), 1u);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(Json::parse(*answers[1])["cursor"]["x"], 700);
    EXPECT_TRUE(host.later.empty());

    // A window moved by someone else and a new monitor count as changes too.
    auto const now = Json::parse(*answers[1]);
    wait({ { "since", now }, { "wait_ms", 1000 } });
    // Moved straight in the host, without a move command, as a window manager or the user would do
    // it.
    host.position = ScreenPoint { 300, 200 };
    host.run_later();
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(Json::parse(*answers[2])["window"]["x"], 300);

    // No wait: the snapshot at once, changed or not.
    wait({ { "since", Json::parse(*answers[2]) }, { "wait_ms", 0 } });
    // The snapshot sent was current, so this answer comes from the wait being over, not from a
    // change.
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_TRUE(host.later.empty());

    // The pointer cannot be read: the error, and no more looks.
    wait({ { "since", Json::parse(*answers[2]) }, { "wait_ms", 1000 } });
    // The reading fails only after the wait has begun. The failure ends the wait with the
    // platform's own text, and no timer may remain behind it.
    host.cursor = Error { "no pointer device" };
    host.run_later();
    ASSERT_EQ(answers.size(), 5u);
    ASSERT_FALSE(answers[4]);
    EXPECT_EQ(answers[4].error(), "no pointer device");
    EXPECT_TRUE(host.later.empty());

    // wait_ms is required and an integer.
    for (auto const& args : { Json { { "since", now } }, Json { { "since", now }, { "wait_ms", "soon" } } }) {
        wait(args);
        ASSERT_FALSE(answers.back());
    }
}

// Where the host tells of changes, a wait looks at each notice and only now and then besides;
// a notice or a look that finds the wait answered or looked again since does nothing.
TEST(DesktopWait, LooksAtTheHostsNoticesWhereItTellsThem)
{
    SaveQueue saves([](SavedPetState const&) -> Status { return Done {}; });
    FakeWindowHost host;
    // With notices on, a waiting call registers a change watcher and also plans a timer, at the
    // desktop_told_watch_ms cadence instead of desktop_watch_ms.
    host.tells_changes = true;
    auto const snapshot = Json::parse(*handle_command("desktop_snapshot", Json::object(), host));
    std::vector<Expected<std::string>> answers;
    answer_call("wait_desktop_change", Json { { "since", snapshot }, { "wait_ms", 1000 } }.dump(), host, saves,
        [&](Expected<std::string> r) { answers.push_back(std::move(r)); });
    ASSERT_EQ(host.later.size(), 1u);
    EXPECT_EQ(host.later[0].first, desktop_told_watch_ms);
    ASSERT_EQ(host.change_watchers.size(), 1u);

    // A notice of nothing the snapshot shows: looked, unanswered, waiting for the next.
    EXPECT_EQ(host.tell_change(), 1u);
    EXPECT_TRUE(answers.empty());
    ASSERT_EQ(host.change_watchers.size(), 1u);
    ASSERT_EQ(host.later.size(), 2u);

    // The first look's timer finds a later look and does nothing; the second's looks again.
    EXPECT_EQ(host.run_later(), 2u);
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(host.later.size(), 1u);
    ASSERT_EQ(host.change_watchers.size(), 2u);

    // The pointer moves: answered at the notice, once.
    host.cursor = CursorPosition { 700, 20 };
    // Both watchers run, and the outdated one must stay silent, or the page would get two answers
    // to one call.
    EXPECT_EQ(host.tell_change(), 2u);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(Json::parse(*answers[0])["cursor"]["x"], 700);
    EXPECT_EQ(host.tell_change(), 0u);
    // The last look's timer is still due after the answer. It runs, finds the wait answered and
    // plans nothing more.
    EXPECT_EQ(host.run_later(), 1u);
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_TRUE(host.later.empty());

    // The rest of a wait shorter than the cadence is waited at once.
    answer_call("wait_desktop_change", Json { { "since", Json::parse(*answers[0]) }, { "wait_ms", 40 } }.dump(), host, saves,
        [&](Expected<std::string> r) { answers.push_back(std::move(r)); });
    ASSERT_EQ(host.later.size(), 1u);
    // At most 40, not exactly 40, since some of the wait may already have passed by the time the
    // timer is planned.
    EXPECT_LE(host.later[0].first, 40u);
}

TEST(DesktopSnapshot, CompactJsonInMemberOrder)
{
    FakeWindowHost host;
    // Both coordinates are halves, so the text below also shows that the snapshot rounds away from
    // zero: 101 and -1.
    host.cursor = CursorPosition { 100.5, -0.5 };
    auto result = handle_command("desktop_snapshot", Json::object(), host);
    ASSERT_TRUE(result) << result.error();
    // Compared as text, because nlohmann::json sorts object members by default and ignores
    // spacing: parsing first would hide a change of order or layout.
    EXPECT_EQ(*result,
        R"({"cursor":{"x":101,"y":-1},"window":{"x":100,"y":200,"width":280,"height":280},"work_area":{"x":0,"y":0,"width":1920,"height":1040},"monitors":[{"geometry":{"x":0,"y":0,"width":1920,"height":1040},"work_area":{"x":0,"y":0,"width":1920,"height":1040}}],"cursor_live":true})");
}

TEST(DesktopSnapshot, Fallbacks)
{
    struct Case {
        char const* name;
        bool size_fails;
        bool monitor_fails;
        char const* expected;
    };
    // An unreadable size is reported as 280 by 280, and an unreadable monitor as 1920 by 1080 at
    // the origin, for both geometry and work area. Each case leaves the other reading intact, so
    // the two fallbacks are seen apart: 300 by 310 and height 1040 are the host's real values.
    Case const cases[] = {
        { "size unreadable", true, false,
            R"({"cursor":{"x":0,"y":0},"window":{"x":100,"y":200,"width":280,"height":280},"work_area":{"x":0,"y":0,"width":1920,"height":1040},"monitors":[{"geometry":{"x":0,"y":0,"width":1920,"height":1040},"work_area":{"x":0,"y":0,"width":1920,"height":1040}}],"cursor_live":true})" },
        { "monitor unreadable", false, true,
            R"({"cursor":{"x":0,"y":0},"window":{"x":100,"y":200,"width":300,"height":310},"work_area":{"x":0,"y":0,"width":1920,"height":1080},"monitors":[{"geometry":{"x":0,"y":0,"width":1920,"height":1080},"work_area":{"x":0,"y":0,"width":1920,"height":1080}}],"cursor_live":true})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindowHost host;
        // Not-a-number becomes 0 and 0.2 rounds to 0, so an odd pointer reading does not spoil the
        // snapshot.
        host.cursor = CursorPosition { std::nan(""), 0.2 };
        // Both branches are spelled as Expected<ScreenSize>, as the conditional operator needs a
        // common type and Error and ScreenSize have none of their own.
        host.size = c.size_fails ? Expected<ScreenSize>(Error { "no size" }) : Expected<ScreenSize>(ScreenSize { 300, 310 });
        if (c.monitor_fails)
            host.work_area = Error { "no monitor" };
        auto result = handle_command("desktop_snapshot", Json::object(), host);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, c.expected);
    }
}

TEST(DesktopSnapshot, UnreadableCursorOrPositionRejectsWithPlatformText)
{
    // Unlike size and monitor, the pointer and the window's position have no fallback: the whole
    // snapshot is refused, with the platform's text passed on unchanged.
    FakeWindowHost cursorless;
    cursorless.cursor = Error { "no pointer device" };
    auto a = handle_command("desktop_snapshot", Json::object(), cursorless);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "no pointer device");

    FakeWindowHost unplaced;
    unplaced.position = Error { "the window is not realized" };
    auto b = handle_command("desktop_snapshot", Json::object(), unplaced);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error(), "the window is not realized");
}

TEST(MoveWindow, StrictIntegerArguments)
{
    struct Case {
        char const* args;
        char const* key_named; // nullptr: accepted
    };
    // 12.0 is refused although it is whole, as the JSON library reads it as a floating-point
    // number. The accepted limits are those of int32_t, and one step past either is refused.
    // 18446744073709551615 fits only an unsigned 64-bit integer; cast to a signed one it would
    // become -1 and look valid. Arguments that are null count as having no x.
    Case const cases[] = {
        { R"({"x":12,"y":34})", nullptr },
        { R"({"x":-12,"y":0,"extra":"ignored"})", nullptr },
        { R"({"x":2147483647,"y":-2147483648})", nullptr },
        { R"({"x":12.5,"y":34})", "x" },
        { R"({"x":12.0,"y":34})", "x" },
        { R"({"x":"12","y":34})", "x" },
        { R"({"x":null,"y":34})", "x" },
        { R"({"x":true,"y":34})", "x" },
        { R"({"x":2147483648,"y":34})", "x" },
        { R"({"x":-2147483649,"y":34})", "x" },
        { R"({"x":18446744073709551615,"y":34})", "x" },
        { R"({"x":12})", "y" },
        { R"({"y":12})", "x" },
        { R"({"x":12,"y":[1]})", "y" },
        { R"({})", "x" },
        { R"(null)", "x" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.args);
        // A new host for every case, so the recorded moves belong to this call alone.
        FakeWindowHost host;
        auto result = handle_command("move_pet_window", Json::parse(c.args), host);
        if (!c.key_named) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(*result, "null");
            EXPECT_EQ(host.moves.size(), 1u);
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find("move_pet_window"), std::string::npos) << result.error();
        EXPECT_NE(result.error().find(c.key_named), std::string::npos) << result.error();
        EXPECT_TRUE(host.moves.empty()) << "a refused call must not move the window";
    }
}

// Two monitors side by side, an L (the right one lower and shorter), and one left of the primary.
TEST(WindowClamp, AllMonitorsAreOneWorld)
{
    // The first rectangle is the monitor's whole geometry, the second its work area. The left
    // monitor keeps 40 pixels at the bottom out of its work area, which is what tells the limits
    // of the two apart.
    MonitorArea const left { { 0, 0, 1920, 1080 }, { 0, 0, 1920, 1040 } };
    MonitorArea const right { { 1920, 0, 1920, 1080 }, { 1920, 0, 1920, 1080 } };
    MonitorArea const lower_right { { 1920, 400, 1280, 1024 }, { 1920, 400, 1280, 1024 } };
    MonitorArea const far_left { { -1280, 0, 1280, 1024 }, { -1280, 0, 1280, 1024 } };
    struct Case {
        char const* name;
        std::vector<MonitorArea> monitors;
        ScreenPoint requested;
        ScreenPoint expected;
    };
    // The nearest place wins. From (1800, 1000), going straight up to 760 costs 240, while (1920,
    // 800) is 120 across and 200 up, about 233, so the window goes right. From (1700, 1000) the
    // same corner is about 297 away, so it goes up. Over the seam the lower limit is 1040 - 280 =
    // 760, from the shorter work area. In the L, (1700, 1200) goes to (1920, 1144), as 400 + 1024
    // - 280 = 1144.
    Case const cases[] = {
        { "across the seam", { left, right }, { 1800, 300 }, { 1800, 300 } },
        { "on the right monitor", { left, right }, { 3000, 500 }, { 3000, 500 } },
        { "beyond the right monitor", { left, right }, { 9000, 500 }, { 3560, 500 } },
        { "below the left work area", { left, right }, { 500, 1000 }, { 500, 760 } },
        { "below the left, over the seam: the taller work area lends no strip", { left, right }, { 1700, 1000 }, { 1700, 760 } },
        { "below the left at the seam: the nearest place is wholly on the right", { left, right }, { 1800, 1000 }, { 1920, 800 } },
        { "below the left work area, wholly on the right", { left, right }, { 2000, 1000 }, { 2000, 800 } },
        { "L: over the seam where both are", { left, lower_right }, { 1800, 500 }, { 1800, 500 } },
        { "L: the dead corner above the lower monitor", { left, lower_right }, { 2500, 10 }, { 2500, 400 } },
        { "L: below the left monitor near the seam", { left, lower_right }, { 1700, 1200 }, { 1920, 1144 } },
        { "left of the primary", { far_left, left }, { -1400, 10 }, { -1280, 10 } },
        { "across a seam at negative x", { far_left, left }, { -100, 10 }, { -100, 10 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument is the single area for a window that fits no monitor. This one fits
        // them all, so that area must not hold it back on the first monitor.
        EXPECT_EQ(clamp_window_position(c.requested, { 280, 280 }, c.monitors, c.monitors[0].work_area), c.expected);
    }
}

TEST(WindowClamp, AWindowTooLargeForEveryMonitorKeepsTheSingleAreaRule)
{
    std::vector<MonitorArea> const monitors { { { 0, 0, 1920, 1080 }, { 0, 0, 1920, 1080 } } };
    // No monitor can hold a width of 2000, so the fallback area decides: 1920 - 2000 = -80, as in
    // the single-area table.
    EXPECT_EQ(clamp_window_position({ 3000, 0 }, { 2000, 280 }, monitors, monitors[0].work_area), (ScreenPoint { -80, 0 }));
}

TEST(MoveWindow, StandsAnywhereOnTheMonitorsAndSnapshotListsThem)
{
    FakeWindowHost host;
    // The monitors differ in the height of their work areas, so the position below shows which one
    // was used.
    host.monitor_list = { { { 0, 0, 1920, 1080 }, { 0, 0, 1920, 1040 } }, { { 1920, 0, 1920, 1080 }, { 1920, 0, 1920, 1080 } } };
    host.live_cursor = false;
    ASSERT_TRUE(handle_command("move_pet_window", Json { { "x", 3000 }, { "y", 900 } }, host));
    ASSERT_EQ(host.moves.size(), 1u);
    // x may stay, being below 1920 + 1920 - 280 = 3560. y is held at 1080 - 280 = 800 by the right
    // monitor; the left one's work area would have given 760.
    EXPECT_EQ(host.moves[0], (ScreenPoint { 3000, 800 }));

    auto snapshot = handle_command("desktop_snapshot", Json::object(), host);
    ASSERT_TRUE(snapshot) << snapshot.error();
    auto const parsed = Json::parse(*snapshot);
    EXPECT_EQ(parsed["cursor_live"], false);
    ASSERT_EQ(parsed["monitors"].size(), 2u);
    EXPECT_EQ(parsed["monitors"][1]["geometry"]["x"], 1920);
    EXPECT_EQ(parsed["monitors"][0]["work_area"]["height"], 1040);
}

TEST(MoveWindow, ClampsAgainstTheFallbacks)
{
    FakeWindowHost host;
    host.size = Error { "no size" };
    host.work_area = Error { "no monitor" };
    ASSERT_TRUE(handle_command("move_pet_window", Json { { "x", 5000 }, { "y", -5 } }, host));
    ASSERT_EQ(host.moves.size(), 1u);
    EXPECT_EQ(host.moves[0], (ScreenPoint { 1920 - 280, 0 }));
}

TEST(MoveWindow, PlatformFailureRejects)
{
    FakeWindowHost host;
    // The arguments are valid, so the refusal comes from the host's move itself, and its text
    // reaches the page as it is.
    host.move_failure = "cannot move";
    auto result = handle_command("move_pet_window", Json { { "x", 1 }, { "y", 1 } }, host);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "cannot move");
}

TEST(Dispatch, HideExitAndUnknownNames)
{
    FakeWindowHost host;
    auto hidden = handle_command("hide_pet_window", Json::object(), host);
    ASSERT_TRUE(hidden);
    EXPECT_EQ(*hidden, "null");
    EXPECT_EQ(host.hides, 1);

    auto exited = handle_command("exit_app", Json::object(), host);
    ASSERT_TRUE(exited);
    EXPECT_EQ(*exited, "null");
    // The fake host only records the exit code, so the test process lives on to check it.
    EXPECT_EQ(host.exit_code, 0);

    // Command names must match exactly: a capital letter, a trailing space or an empty name is
    // refused. The error quotes the name as it was sent, so a stray space can be seen there.
    for (auto const* name : { "Desktop_Snapshot", "desktop_snapshot ", "open_window", "" }) {
        SCOPED_TRACE(name);
        auto refused = handle_command(name, Json::object(), host);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find(std::string("command ") + name), std::string::npos) << refused.error();
    }
}

}

namespace {

TEST(SetInputRegions, StrictRectanglesWithinBounds)
{
    struct Case {
        char const* name;
        char const* args;
        std::vector<WindowRect> shaped; // when accepted
        char const* error = "";         // else a piece of the error text
    };
    // Rectangles may reach outside the window, so -8 is passed on unclipped, and a height of 0 is
    // allowed. 16384 is the largest side, and 16385 is refused. An empty list is a valid shape and
    // still reaches the host. Errors name the faulty member by its path, such as rects[1].height.
    // The last case holds 17 rectangles, one over the limit.
    Case const cases[] = {
        { "sprite, bubble and menu", R"({"rects":[{"x":48,"y":40,"width":184,"height":184},{"x":40,"y":16,"width":200,"height":40},{"x":-8,"y":156,"width":296,"height":120}]})",
            { { 48, 40, 184, 184 }, { 40, 16, 200, 40 }, { -8, 156, 296, 120 } } },
        { "nothing drawn", R"({"rects":[]})", {} },
        { "extra keys ignored", R"({"rects":[{"x":1,"y":2,"width":3,"height":4,"z":9}],"other":1})", { { 1, 2, 3, 4 } } },
        { "largest side", R"({"rects":[{"x":0,"y":0,"width":16384,"height":0}]})", { { 0, 0, 16384, 0 } } },
        { "rects missing", R"({})", {}, "missing required key rects" },
        { "rects not an array", R"({"rects":{"x":1}})", {}, "`rects`" },
        { "rect not an object", R"({"rects":[[1,2,3,4]]})", {}, "`rects[0]`" },
        { "member missing", R"({"rects":[{"x":1,"y":2,"width":3}]})", {}, "missing required key rects[0].height" },
        { "fraction", R"({"rects":[{"x":1.5,"y":2,"width":3,"height":4}]})", {}, "`rects[0].x`" },
        { "whole number written as a fraction", R"({"rects":[{"x":1,"y":2.0,"width":3,"height":4}]})", {}, "`rects[0].y`" },
        { "string", R"({"rects":[{"x":"1","y":2,"width":3,"height":4}]})", {}, "`rects[0].x`" },
        { "null", R"({"rects":[{"x":1,"y":2,"width":null,"height":4}]})", {}, "`rects[0].width`" },
        { "negative size", R"({"rects":[{"x":1,"y":2,"width":3,"height":-4}]})", {}, "`rects[0].height`" },
        { "size too large", R"({"rects":[{"x":1,"y":2,"width":16385,"height":4}]})", {}, "`rects[0].width`" },
        { "x beyond 32 bits", R"({"rects":[{"x":2147483648,"y":2,"width":3,"height":4}]})", {}, "`rects[0].x`" },
        { "second rect faulty", R"({"rects":[{"x":1,"y":2,"width":3,"height":4},{"x":1,"y":2,"width":3}]})", {}, "rects[1].height" },
        { "too many", R"({"rects":[{"x":0,"y":0,"width":1,"height":1},{"x":0,"y":0,"width":1,"height":1},{"x":0,"y":0,"width":1,"height":1},
            {"x":0,"y":0,"width":1,"height":1},{"x":0,"y":0,"width":1,"height":1},{"x":0,"y":0,"width":1,"height":1},{"x":0,"y":0,"width":1,"height":1},
            {"x":0,"y":0,"width":1,"height":1},{"x":0,"y":0,"width":1,"height":1},{"x":0,"y":0,"width":1,"height":1},{"x":0,"y":0,"width":1,"height":1},
            {"x":0,"y":0,"width":1,"height":1},{"x":0,"y":0,"width":1,"height":1},{"x":0,"y":0,"width":1,"height":1},{"x":0,"y":0,"width":1,"height":1},
            {"x":0,"y":0,"width":1,"height":1},{"x":0,"y":0,"width":1,"height":1}]})", {}, "at most 16" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindowHost host;
        auto result = handle_command("set_input_regions", Json::parse(c.args), host);
        // An empty error text marks a case that must be accepted.
        if (*c.error == '\0') {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(*result, "null");
            ASSERT_EQ(host.input_regions.size(), 1u);
            // The host gets the whole list in one call, in the order sent.
            EXPECT_EQ(host.input_regions[0], c.shaped);
        } else {
            ASSERT_FALSE(result);
            EXPECT_NE(result.error().find("set_input_regions"), std::string::npos) << result.error();
            EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
            // The list is checked to its end before the host is called. In "second rect faulty"
            // the first rectangle is good, and still nothing may be applied.
            EXPECT_TRUE(host.input_regions.empty()) << "the window was shaped all the same";
        }
    }
}

}

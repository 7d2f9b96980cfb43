#pragma once
// A window host whose every reading and failure the test sets.

#include "platform/window_host.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zub::testing {

struct FakeWindowHost final : WindowHost {
    Expected<CursorPosition> cursor { CursorPosition { 10, 20 } };
    Expected<ScreenPoint> position { ScreenPoint { 100, 200 } };
    Expected<ScreenSize> size { ScreenSize { 280, 280 } };
    Expected<ScreenRect> work_area { ScreenRect { 0, 0, 1920, 1040 } };
    std::vector<MonitorArea> monitor_list;
    bool live_cursor { true };
    std::optional<std::string> move_failure;
    std::vector<ScreenPoint> moves;
    int hides { 0 };
    std::optional<int> exit_code;

    Expected<CursorPosition> cursor_position() override { return cursor; }
    Expected<ScreenPoint> outer_position() override { return position; }
    Expected<ScreenSize> outer_size() override { return size; }
    Expected<ScreenRect> monitor_work_area() override { return work_area; }
    std::vector<MonitorArea> monitors() override { return monitor_list; }
    bool cursor_live() override { return live_cursor; }
    Status set_outer_position(ScreenPoint p) override
    {
        if (move_failure)
            return Error { *move_failure };
        moves.push_back(p);
        return Done {};
    }
    Status hide() override
    {
        ++hides;
        return Done {};
    }
    Status set_always_on_top(bool) override { return Done {}; }
    std::vector<std::vector<WindowRect>> input_regions;
    Status set_input_region(std::span<WindowRect const> rects) override
    {
        input_regions.emplace_back(rects.begin(), rects.end());
        return Done {};
    }
    void request_exit(int code) override { exit_code = code; }
    // Where set, the host tells of changes: what waits for the next one, run by tell_change.
    bool tells_changes { false };
    std::vector<std::pair<std::weak_ptr<void const>, std::function<void()>>> change_watchers;
    bool on_next_desktop_change(std::weak_ptr<void const> owner, std::function<void()> changed) override
    {
        if (tells_changes)
            change_watchers.emplace_back(std::move(owner), std::move(changed));
        return tells_changes;
    }
    // Tells the watchers so far of a change; how many were still there to hear it.
    size_t tell_change()
    {
        auto watchers = std::move(change_watchers);
        change_watchers.clear();
        size_t told = 0;
        for (auto& [owner, changed] : watchers) {
            if (owner.expired())
                continue;
            changed();
            ++told;
        }
        return told;
    }
    // Steps asked for with their delays; the test runs them (run_later) as time passes.
    std::vector<std::pair<unsigned, std::function<void()>>> later;
    void after(unsigned ms, std::function<void()> step) override { later.emplace_back(ms, std::move(step)); }
    // Runs the steps asked for so far (not those they ask for in turn); how many ran.
    size_t run_later()
    {
        auto due = std::move(later);
        later.clear();
        for (auto& [ms, step] : due)
            step();
        return due.size();
    }
};

}

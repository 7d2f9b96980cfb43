/*
 * Holds the action and package tables as compile-time constants and looks rows up by key with a
 * linear search. Spans, pointers and references handed out point into these constants, so they
 * stay valid for the whole run. Unknown keys never fail here: each lookup has its own fallback.
 */
#include "jobs/packages.h"

#include <algorithm>
#include <array>

namespace zub::jobs {

namespace {

using namespace std::string_view_literals;

constexpr std::array actions {
    ActionInfo { "idle", "待机", 100 },
    ActionInfo { "walk", "走路", 80 },
    ActionInfo { "run", "追鼠标跑", 85 },
    ActionInfo { "jump", "跳一下", 70 },
    ActionInfo { "happy", "开心", 75 },
    ActionInfo { "click", "点击反应", 95 },
    ActionInfo { "sleep", "睡觉", 60 },
    ActionInfo { "look", "看鼠标", 65 },
    ActionInfo { "rest", "休息", 55 },
    ActionInfo { "stretch", "伸懒腰", 50 },
    ActionInfo { "eat", "吃东西", 45 },
    ActionInfo { "shake", "抖一抖", 40 },
};

// Each key here also has a row in the action table; a key without one would get no caption but
// itself. Each larger package holds all keys of the smaller one.
constexpr std::array basic_keys { "idle"sv, "walk"sv, "run"sv, "happy"sv, "click"sv, "sleep"sv };
constexpr std::array standard_keys { "idle"sv, "walk"sv, "run"sv, "jump"sv, "happy"sv, "click"sv, "sleep"sv, "look"sv };
constexpr std::array premium_keys { "idle"sv, "walk"sv, "run"sv, "jump"sv, "happy"sv, "click"sv, "sleep"sv, "look"sv,
    "rest"sv, "stretch"sv, "eat"sv, "shake"sv };

constexpr std::array packages {
    Package { "basic", "基础 6 个", basic_keys },
    Package { "standard", "标准 8 个", standard_keys },
    Package { "premium", "高级 12 个", premium_keys },
};

}

std::span<ActionInfo const> action_table() { return actions; }

ActionInfo const* find_action(std::string_view key)
{
    auto it = std::ranges::find(actions, key, &ActionInfo::key);
    return it == actions.end() ? nullptr : &*it;
}

std::string_view action_label(std::string_view key)
{
    auto const* action = find_action(key);
    return action ? action->label : key;
}

std::span<Package const> package_table() { return packages; }

Package const& package_for(std::string_view key)
{
    auto it = std::ranges::find(packages, key, &Package::key);
    // The fallback goes by position: index 1 is "standard", so reordering the table changes it.
    return it == packages.end() ? packages[1] : *it;
}

}

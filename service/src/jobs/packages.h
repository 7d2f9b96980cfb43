#pragma once
// The action packages a visitor can order and the actions they hold: one table each.

#include <span>
#include <string_view>

namespace zub::jobs {

struct ActionInfo {
    std::string_view key;
    std::string_view label;
    int priority; // rank of the clip in the manifest
};

struct Package {
    std::string_view key;
    std::string_view label;
    std::span<std::string_view const> action_keys; // in the order they render
};

// Every action a pack can hold, with its caption.
std::span<ActionInfo const> action_table();

// The row for a key; nullptr for a key outside the table.
ActionInfo const* find_action(std::string_view key);

// The caption of an action; the key itself for a key outside the table.
std::string_view action_label(std::string_view key);

std::span<Package const> package_table();

// The package for a key; "standard" for a key outside the table.
Package const& package_for(std::string_view key);

}

#pragma once
// The bridge `__PET_SHELL__` that the page calls the shell through.
//
// WebKit tells the shell nothing about which document sent a message, so every call
// carries a key drawn anew at each launch that only the bridge in the shell's own page knows.

#include "result.h"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zub {

inline constexpr std::string_view bridge_channel = "zubpet";

struct BridgeCall {
    std::string command;
    nlohmann::json args;
};

std::string random_bridge_key();

// The script put into the shell's page ahead of the page's own scripts.
std::string bridge_script(std::string_view key);

// Refuses any message that is not a well-formed call carrying the launch's key.
Expected<BridgeCall> parse_bridge_message(std::string_view message, std::string_view key);

}

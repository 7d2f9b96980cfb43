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
// The one command whose calls travel as requests to this path of the app origin (see the
// bridge script): save_pet_state, whose record may carry a picture of megabytes.
inline constexpr std::string_view posted_command = "save_pet_state";
inline constexpr std::string_view bridge_post_path = "/__pet_shell__/call";

struct BridgeCall {
    std::string command;
    // The argument object as the page wrote it, read by whoever answers the call: a save
    // carrying a picture of megabytes is read on the save thread, not the window's.
    std::string args_text;
};

std::string random_bridge_key();

// The script put into the shell's page ahead of the page's own scripts.
std::string bridge_script(std::string_view key);

// Refuses any message that is not a call carrying the launch's key. The bridge writes
// {"key":…,"command":…,"args":…} in that order, which is read without going through the
// arguments; any other layout is read whole. The arguments are checked when read.
Expected<BridgeCall> parse_bridge_message(std::string_view message, std::string_view key);

// The argument object of a call; a text that is not one JSON value is refused.
Expected<nlohmann::json> parse_bridge_args(std::string_view args_text);

}

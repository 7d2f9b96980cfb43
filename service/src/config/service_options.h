#pragma once
// The service's command line.

#include "result.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zub::config {

struct ServiceOptions {
    std::string host { "127.0.0.1" };
    int port { 8787 }; // 0 lets the system pick a free port
    std::filesystem::path data;
    int workers { 2 };
    std::string store; // a postgresql:// address; empty for SQLite in the data folder
    int lease_ms { 30 * 1000 };
    int retain_days { 7 }; // unused candidates and media older than this are swept away
    std::vector<std::string> allowed_origins; // pages of other origins that may write
    std::vector<std::string> public_hosts;    // names the service answers to besides loopback
    std::optional<std::filesystem::path> downloads;
    std::optional<std::filesystem::path> cutout_model; // an ONNX salient-object model that seeds the cut-outs
    bool help { false };
};

inline constexpr int max_workers = 16;

// $XDG_DATA_HOME/ZubPetService, else ~/.local/share/ZubPetService (an unset, empty or
// relative XDG_DATA_HOME counts as unset), else ZubPetService in the working folder.
std::filesystem::path default_data_folder();

// The arguments after the program's name; "--name value" and "--name=value" both work.
Expected<ServiceOptions> parse_options(std::span<std::string_view const> arguments);

std::string_view usage_text();

}

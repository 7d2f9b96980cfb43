#pragma once
// Starting the pet at login: the XDG autostart entry that `--autostart on|off` writes or removes.

#include "result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace zub {

// $XDG_CONFIG_HOME/autostart (else ~/.config/autostart) / <identifier>.desktop
std::filesystem::path autostart_entry_path(std::string_view identifier);

// A desktop entry that runs `program`, its path quoted by the desktop entry rules.
std::string autostart_entry_text(std::filesystem::path const& program, std::string_view identifier);

// Writes the entry (replacing any) or removes it; removing a missing entry is fine.
Status set_autostart(bool on, std::filesystem::path const& program, std::string_view identifier);

}

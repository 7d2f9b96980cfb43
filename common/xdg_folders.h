#pragma once
// Where a user's files live, by the XDG base directory rules, for both programs: the pet's
// state file and its one-instance lock and socket, the autostart entry, the service's data.
//
// One rule throughout: a variable that is unset, empty or relative counts as unset; then
// the folder under a non-empty HOME; without HOME, the working folder itself (".", when
// even that is gone).

#include <filesystem>
#include <optional>

namespace zub::xdg {

// $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path data_home();

// $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path config_home();

// $XDG_RUNTIME_DIR where it names a folder this user may write to; nothing otherwise.
std::optional<std::filesystem::path> runtime_dir();

// The pet's data folder: APPDATA or LOCALAPPDATA, when set (even empty), come before
// data_home(), as the page's other builds keep their data there.
std::filesystem::path app_data_home();

}

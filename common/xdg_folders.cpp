/*
 * Works out the user's folders from the environment, reading it afresh on every call and creating
 * nothing. Data and config folders share the fallback chain in base_folder, while the runtime
 * folder has no fallback and may be absent.
 */
#include "xdg_folders.h"

#include <cstdlib>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace zub::xdg {

namespace {

namespace fs = std::filesystem;

// Keeps unset apart from empty: unset gives nothing, empty gives an empty path.
std::optional<fs::path> variable(char const* name)
{
    if (char const* value = std::getenv(name))
        return fs::path(value);
    return {};
}

// An absolute folder named by the variable, or nothing.
std::optional<fs::path> absolute_variable(char const* name)
{
    // An empty path is not absolute, so this refuses empty values too.
    if (auto folder = variable(name); folder && folder->is_absolute())
        return folder;
    return {};
}

fs::path working_folder()
{
    std::error_code error;
    // With an error code, a deleted working folder yields "." where the other overload would
    // throw.
    auto folder = fs::current_path(error);
    return error ? fs::path(".") : folder;
}

// The variable's folder, else `below` under HOME, else the working folder.
fs::path base_folder(char const* name, fs::path const& below)
{
    if (auto folder = absolute_variable(name))
        return *folder;
    if (auto home = variable("HOME"); home && !home->empty())
        return *home / below;
    return working_folder();
}

}

fs::path data_home()
{
    return base_folder("XDG_DATA_HOME", fs::path(".local") / "share");
}

fs::path config_home()
{
    return base_folder("XDG_CONFIG_HOME", ".config");
}

std::optional<fs::path> runtime_dir()
{
    auto folder = absolute_variable("XDG_RUNTIME_DIR");
    struct stat info { };
    // stat follows symbolic links, so a link to a writable folder is accepted.
    if (!folder || ::stat(folder->c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || ::access(folder->c_str(), W_OK) != 0)
        return {};
    return folder;
}

fs::path app_data_home()
{
    // Uses variable, not absolute_variable, so empty and relative values are returned as they are.
    if (auto folder = variable("APPDATA"))
        return *folder;
    if (auto folder = variable("LOCALAPPDATA"))
        return *folder;
    return data_home();
}

}

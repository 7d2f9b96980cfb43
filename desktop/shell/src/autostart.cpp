/*
 * Turns starting at login on or off by writing or removing one desktop entry in the user's config
 * folder. set_autostart takes the location from autostart_entry_path and the contents from
 * autostart_entry_text, which passes the program's path through exec_argument. Failures come back
 * as an Error naming the path concerned.
 */
#include "autostart.h"

#include "xdg_folders.h"

#include <fstream>
#include <system_error>

namespace zub {

namespace {

// The Exec key's argument: double-quoted, with the characters the desktop entry
// format reserves inside quotes escaped, then with the string escapes of the file.
std::string exec_argument(std::string_view path)
{
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        // A percent sign starts a field code in Exec, so a literal one is doubled.
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // The second pass doubles the backslashes of the first, because the file's string escapes are
    // undone before the quoting is read: a$b becomes "a\$b", then "a\\$b".
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

}

std::filesystem::path autostart_entry_path(std::string_view identifier)
{
    return xdg::config_home() / "autostart" / (std::string(identifier) + ".desktop");
}

std::string autostart_entry_text(std::filesystem::path const& program, std::string_view identifier)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Zub Desktop Pet\n"
           "Name[zh_CN]=栗糖窝桌宠\n"
           "Comment=A little duck that lives on your desktop\n"
           "Comment[zh_CN]=住在桌面上的小黄鸭\n"
           "Exec="
        + exec_argument(program.string()) + "\n"
        + "Icon=" + std::string(identifier) + "\n"
        + "Terminal=false\n"
          "X-GNOME-Autostart-enabled=true\n";
}

Status set_autostart(bool on, std::filesystem::path const& program, std::string_view identifier)
{
    auto const path = autostart_entry_path(identifier);
    std::error_code error;
    if (!on) {
        // A missing file leaves the error code clear, so turning off twice succeeds.
        std::filesystem::remove(path, error);
        if (error)
            return Error { path.string() + ": " + error.message() };
        return Done {};
    }
    std::filesystem::create_directories(path.parent_path(), error);
    if (error)
        return Error { path.parent_path().string() + ": " + error.message() };
    auto temporary = path;
    // The text goes to a neighbouring file first, so a failed write leaves the previous entry as
    // it was. The inner scope closes the stream before the rename.
    temporary += ".new";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << autostart_entry_text(program, identifier);
        if (!file.flush())
            return Error { temporary.string() + ": cannot write" };
    }
    std::filesystem::rename(temporary, path, error);
    if (error)
        return Error { path.string() + ": " + error.message() };
    return Done {};
}

}

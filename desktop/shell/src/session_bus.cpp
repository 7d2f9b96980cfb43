#include "session_bus.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace zub {

void never_autolaunch_session_bus()
{
    if (char const* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return;
    // The per-user bus at its well-known place is a session bus, which GIO and libdbus
    // both look for there.
    if (char const* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        auto const bus = std::string(runtime) + "/bus";
        struct stat info { };
        if (::stat(bus.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
            return;
    }
    // libdbus reads "disabled:" as no bus; GIO finds no transport in it: either way
    // a request for the bus fails at once instead of starting one.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

}

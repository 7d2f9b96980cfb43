#pragma once
// Without a session bus, GIO would start one of its own (dbus-launch) the first time
// anything asks for it, and that bus would outlive the pet. The pet and the webview's
// helpers, which inherit the environment, use a bus when there is one and never start one.

namespace zub {

void never_autolaunch_session_bus();

}

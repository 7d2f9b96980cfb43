#pragma once
// The webview application shell: one event loop, the windows of the configuration,
// the app origin, the bridge. Everything GTK and WebKit is behind this header.

#include "result.h"
#include "../shell_config.h"
#include "window_host.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zub {

// Takes the result as compact JSON text, or the error text; may be called on any thread.
using CommandReply = std::function<void(Expected<std::string>)>;
// Answers each call, its argument object as the page wrote it, through its reply, at once or later.
using CommandHandler = std::function<void(std::string_view command, std::string args_text, WindowHost&, CommandReply)>;

class ShellApp {
public:
    virtual ~ShellApp() = default;
    virtual WindowHost* window(std::string_view label) = 0;
};

using SetupStep = std::function<Status(ShellApp&)>;

// Gives a posted call's message once its request body has arrived (it may wait for it).
using PostedCallMessage = std::function<Expected<std::string>()>;
// Answers a call the bridge posted as a request to the app origin; may reply from any thread.
using PostedCallHandler = std::function<void(PostedCallMessage, CommandReply)>;

struct ShellHooks {
    // A listening socket whose knocks ask for the pet window to be shown and raised; -1 for none.
    int wake_socket { -1 };
    PostedCallHandler answer_posted_call;
};

// Runs until the event loop ends; yields the exit status, or the error that stopped the start.
Expected<int> run_shell(ShellConfig const&, CommandHandler, SetupStep, ShellHooks = {});

}

// Start-up: build the configuration on its own thread, open the pet window, run the event loop.

#include "commands.h"
#include "platform/shell_platform.h"
#include "shell_config.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <pthread.h>
#include <string>

namespace {

constexpr int fatal_status = 101;
constexpr size_t config_stack_size = 8 * 1024 * 1024;

struct ConfigBuild {
    std::optional<zub::ShellConfig> config;
    std::string failure;
};

int fatal(std::string const& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    return fatal_status;
}

// The configuration is large; it gets a thread with a stack of its own rather than the main thread's.
std::optional<int> build_config_on_thread(ConfigBuild& build)
{
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, config_stack_size) != 0)
        return fatal("unable to create thread with 8MiB stack");
    auto const body = [](void* data) -> void* {
        auto& build = *static_cast<ConfigBuild*>(data);
        try {
            build.config = zub::build_shell_config();
        } catch (std::exception const& e) {
            build.failure = e.what();
        }
        return nullptr;
    };
    auto const created = pthread_create(&thread, &attributes, body, &build);
    pthread_attr_destroy(&attributes);
    if (created != 0)
        return fatal("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!build.config)
        return fatal("the application configuration failed during its creation: " + build.failure);
    return std::nullopt;
}

// Asks the pet window once more to stay above the others; a refusal changes nothing.
zub::Status setup_step(zub::ShellApp& app)
{
    if (auto* window = app.window("main"))
        (void)window->set_always_on_top(true);
    return zub::Done {};
}

}

int main()
{
    ConfigBuild build;
    if (auto failed = build_config_on_thread(build))
        return *failed;

    zub::prefer_x11_backend();
    auto status = zub::run_shell(*build.config, zub::handle_command, setup_step);
    if (!status)
        return fatal("error while running zub desktop pet: " + status.error());
    return *status;
}

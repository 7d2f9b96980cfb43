// Start-up: one pet per user, the configuration built on its own thread, the pet window
// and the event loop; or, with --autostart, the login entry and nothing else.

#include "autostart.h"
#include "child_reaper.h"
#include "commands.h"
#include "platform/backend_choice.h"
#include "pairing.h"
#include "platform/shell_platform.h"
#include "save_queue.h"
#include "session_bus.h"
#include "shell_config.h"
#include "single_instance.h"
#include "state_store.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <variant>

namespace {

constexpr int fatal_status = 101;
constexpr int usage_status = 2;
constexpr size_t config_stack_size = 8 * 1024 * 1024;
// How long a second launch keeps knocking while the first pet is still starting up.
constexpr auto wake_patience = std::chrono::seconds(10);
constexpr auto wake_answer_timeout = std::chrono::milliseconds(3000);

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

constexpr char const* usage_text =
    "usage: zub-desktop-pet [--autostart on|off | --unpair | --help | 'zubpet://pair?api=…&user=…']\n"
    "  (no argument)          start the pet, or bring the running one into view\n"
    "  --autostart on|off     start the pet at login, or stop doing so\n"
    "  zubpet://pair?…        follow the pet service and visitor the site's link names (\"放到我的桌面\")\n"
    "  --unpair               follow the default pet service and user again\n"
    "  --help                 show this text\n";

int usage()
{
    std::fputs(usage_text, stderr);
    return usage_status;
}

int help()
{
    std::fputs(usage_text, stdout);
    return 0;
}

// Without a running pet the kept pairing goes; a running one also turns back at once.
int unpair()
{
    auto const files = zub::instance_files();
    if (zub::pair_running_instance(files, "", wake_answer_timeout))
        return 0;
    if (auto removed = zub::remove_pairing(); !removed)
        return fatal("cannot remove the pairing: " + removed.error());
    return 0;
}

int autostart(std::string_view choice)
{
    if (choice != "on" && choice != "off")
        return usage();
    std::error_code error;
    auto const program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return fatal("cannot find the program's own path: " + error.message());
    if (auto set = zub::set_autostart(choice == "on", program, zub::app_identifier); !set)
        return fatal(set.error());
    return 0;
}

// Becomes the one pet of this user, or shows the running one (handing it the pairing
// link, when there is one); then the exit status.
std::variant<zub::PrimaryInstance, int> claim_or_wake(std::optional<std::string_view> link)
{
    auto const files = zub::instance_files();
    auto const until = std::chrono::steady_clock::now() + wake_patience;
    std::string last_failure;
    while (std::chrono::steady_clock::now() < until) {
        auto claimed = zub::claim_instance(files);
        if (!claimed)
            return fatal("cannot claim the pet's lock: " + claimed.error());
        if (auto* primary = std::get_if<zub::PrimaryInstance>(&*claimed))
            return std::move(*primary);
        // Another pet runs: bring it back into view. Right after its start it may not listen yet.
        auto woken = link ? zub::pair_running_instance(files, *link, wake_answer_timeout) : zub::wake_running_instance(files, wake_answer_timeout);
        if (woken)
            return 0;
        // The pet answered and refused the link: nothing changed, and knocking again changes nothing.
        if (woken.error().starts_with("the pairing link was refused"))
            return fatal(woken.error());
        last_failure = woken.error();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return fatal("another pet is running but does not answer: " + last_failure);
}

}

int main(int argc, char** argv)
{
    if (argc == 3 && std::string_view(argv[1]) == "--autostart")
        return autostart(argv[2]);
    if (argc == 2 && std::string_view(argv[1]) == "--help")
        return help();
    if (argc == 2 && std::string_view(argv[1]) == "--unpair")
        return unpair();
    std::optional<std::string_view> link;
    if (argc == 2 && zub::is_pair_link(argv[1]))
        link = argv[1];
    else if (argc != 1)
        return usage();

    zub::never_autolaunch_session_bus();
    auto instance = claim_or_wake(link);
    if (auto const* status = std::get_if<int>(&instance))
        return *status;
    auto& primary = std::get<zub::PrimaryInstance>(instance);
    // The state file's place is settled once, here.
    zub::PetStateStore const store(zub::pet_state_path());
    // Started with a link: kept before the page's address is made from it. A refused link
    // changes nothing; the pet says so once it runs.
    if (link) {
        if (auto taken = zub::take_pair_link(*link); !taken)
            std::fprintf(stderr, "zub-desktop-pet: %s\n", taken.error().c_str());
    }
    // Only this pet writes the state file now: what killed saves left behind can go.
    store.sweep_leftover_temporaries();
    // Before any thread exists: the watcher is forked from a process with only one.
    static_cast<void>(zub::start_child_reaper());

    ConfigBuild build;
    if (auto failed = build_config_on_thread(build))
        return *failed;
    zub::follow_pet_service(build.config->pet_service);

    zub::SaveQueue saves([&store](zub::SavedPetState const& state) { return store.save(state); });
    auto const handler = [&saves](std::string_view command, std::string args_text, zub::WindowHost& host, zub::Reply reply) {
        zub::answer_call(command, std::move(args_text), host, saves, std::move(reply));
    };
    zub::choose_backend();
    auto const posted = [&saves, key = build.config->bridge_key](zub::PostedMessage message, zub::Reply reply) {
        zub::answer_posted_call(std::move(message), key, saves, std::move(reply));
    };
    auto status = zub::run_shell(*build.config, handler, setup_step, { .wake_socket = primary.wake_socket(), .answer_posted_call = posted });
    // The last save finishes before the program ends (the queue's destructor waits too).
    saves.wait_until_idle();
    if (!status)
        return fatal("error while running zub desktop pet: " + status.error());
    return *status;
}

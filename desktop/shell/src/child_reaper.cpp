#include "child_reaper.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace zub {

namespace {

// A process as /proc names it: its parent and the start time that tells a reused id apart.
struct ProcessEntry {
    int parent { 0 };
    uint64_t started { 0 };
};

// The watcher looks closely while the webview starts its helpers, then rarely.
constexpr int early_poll_ms = 200;
constexpr int early_polls = 50;
constexpr int late_poll_ms = 2000;
// How long the helpers may take to end by themselves once the pet has ended.
constexpr int grace_ms = 2000;
constexpr int grace_poll_ms = 50;

std::optional<ProcessEntry> read_process(int pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    int const fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char text[1024];
    ssize_t const length = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (length <= 0)
        return {};
    // The name in parentheses may hold anything: the fields start after its last ')'.
    std::string_view stat(text, static_cast<size_t>(length));
    auto const close = stat.rfind(')');
    if (close == std::string_view::npos)
        return {};
    stat.remove_prefix(close + 2);
    // Field 3 is the state, 4 the parent, 22 the start time.
    std::vector<std::string_view> fields;
    while (!stat.empty() && fields.size() < 20) {
        auto const space = stat.find(' ');
        fields.push_back(stat.substr(0, space));
        stat.remove_prefix(space == std::string_view::npos ? stat.size() : space + 1);
    }
    if (fields.size() < 20)
        return {};
    ProcessEntry entry;
    std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), entry.parent);
    std::from_chars(fields[19].data(), fields[19].data() + fields[19].size(), entry.started);
    return entry;
}

std::map<int, ProcessEntry> all_processes()
{
    std::map<int, ProcessEntry> processes;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return processes;
    while (auto* entry = ::readdir(proc)) {
        int pid = 0;
        auto const name = std::string_view(entry->d_name);
        auto const [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (error != std::errc {} || end != name.data() + name.size())
            continue;
        if (auto process = read_process(pid))
            processes.emplace(pid, *process);
    }
    ::closedir(proc);
    return processes;
}

// Adds every living descendant of `root` to `known` (other than the watcher itself).
void note_descendants(int root, std::map<int, uint64_t>& known)
{
    auto const processes = all_processes();
    std::vector<int> parents { root };
    while (!parents.empty()) {
        int const parent = parents.back();
        parents.pop_back();
        for (auto const& [pid, process] : processes) {
            if (process.parent != parent || pid == ::getpid() || known.contains(pid))
                continue;
            known.emplace(pid, process.started);
            parents.push_back(pid);
        }
    }
}

[[noreturn]] void watch(int pet, int pipe_fd)
{
    std::map<int, uint64_t> known;
    for (int poll_count = 0;; ++poll_count) {
        pollfd entry { pipe_fd, POLLIN, 0 };
        int const ready = ::poll(&entry, 1, poll_count < early_polls ? early_poll_ms : late_poll_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready != 0)
            break; // the pet's end of the pipe closed: the pet has ended
        note_descendants(pet, known);
    }
    // Those the pet left behind now have another parent; the start time tells them apart
    // from a newcomer that got a freed id. They get a moment to end by themselves first:
    // the webview's network helper writes the page's local storage out as it goes.
    auto const still_running = [&] {
        std::vector<int> running;
        for (auto const& [pid, started] : known) {
            auto const now = read_process(pid);
            if (now && now->started == started)
                running.push_back(pid);
        }
        return running;
    };
    for (int waited = 0; waited < grace_ms && !still_running().empty(); waited += grace_poll_ms)
        ::usleep(grace_poll_ms * 1000);
    for (int pid : still_running())
        ::kill(pid, SIGKILL);
    ::_exit(0);
}

}

Status start_child_reaper()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return Error { std::system_category().message(errno) };
    int const pet = ::getpid();
    pid_t const watcher = ::fork();
    if (watcher < 0) {
        int const code = errno;
        ::close(ends[0]);
        ::close(ends[1]);
        return Error { std::system_category().message(code) };
    }
    if (watcher > 0) {
        ::close(ends[0]);
        return Done {}; // the write end stays open, unused, until the pet ends
    }

    // The watcher: no terminal signals (a Ctrl+C ends the pet, then the watcher tidies up),
    // no descriptors of the pet's (its lock, its socket, its output pipes).
    for (int signal : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE })
        std::signal(signal, SIG_IGN);
    ::prctl(PR_SET_NAME, "zub-pet-reaper");
    int const null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd)
        ::dup2(null, fd);
    ::dup2(ends[0], 3);
    ::syscall(SYS_close_range, 4U, ~0U, 0U);
    watch(pet, 3);
}

}

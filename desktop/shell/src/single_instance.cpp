/*
 * Decides by a file lock which process is the pet, and carries one-line requests from other
 * launches to it over a Unix socket. A process works out the paths, then tries for the lock: the
 * winner gets an object that owns the descriptors and answers one connection per call, the loser
 * sends one request line and reads one answer line. Both sides compare against the same text
 * constants, so a change to one alters the protocol for both. The socket path is touched only
 * after the lock is won.
 */
#include "single_instance.h"

#include "pairing.h"
#include "state_store.h"
#include "xdg_folders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zub {

namespace {

constexpr std::string_view lock_name = "zub-desktop-pet.lock";
constexpr std::string_view socket_name = "zub-desktop-pet.socket";
constexpr std::string_view wake_request = "show\n";
constexpr std::string_view wake_answer = "shown\n";
// "pair <link>\n" answers "paired\n" or "refused <reason>\n"; "unpair\n" answers "unpaired\n".
constexpr std::string_view pair_request = "pair ";
constexpr std::string_view unpair_request = "unpair\n";
constexpr std::string_view paired_answer = "paired\n";
constexpr std::string_view unpaired_answer = "unpaired\n";
constexpr std::string_view refused_answer = "refused ";
// Bounds the whole line, leading word and newline included, for the sender as well as the reader.
constexpr size_t max_request_line = 8192;
constexpr int wake_read_timeout_ms = 200;

Error os_error(int code, std::string_view what)
{
    return Error { std::string(what) + ": " + std::system_category().message(code) };
}

bool fits_socket_address(std::filesystem::path const& path)
{
    // Strictly shorter, because the field must also hold the ending zero: with the 108 bytes Linux
    // gives it, a path of 107 bytes still fits.
    return path.native().size() < sizeof(sockaddr_un::sun_path);
}

sockaddr_un socket_address(std::filesystem::path const& path)
{
    // Zeroed first, since the copy below leaves out the ending zero. The path must already have
    // passed the length test, or the copy would run past the field.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    return address;
}

// Waits up to `timeout_ms` for the descriptor to be ready; false on timeout or error.
bool wait_ready(int fd, short events, int timeout_ms)
{
    pollfd entry { fd, events, 0 };
    while (true) {
        int const ready = ::poll(&entry, 1, timeout_ms);
        // A hangup or an error on the descriptor also counts as ready; the read that follows then
        // reports it.
        if (ready >= 0)
            return ready == 1;
        if (errno != EINTR)
            return false;
    }
}

// Reads one line (at most `longest` bytes) within the timeout.
std::string read_line(int fd, int timeout_ms, size_t longest = 16)
{
    // On a timeout, a closed peer or a full line, whatever arrived so far is returned without its
    // newline, so it does not equal any of the complete request or answer lines.
    std::string line;
    char byte = 0;
    while (line.size() < longest && wait_ready(fd, POLLIN, timeout_ms)) {
        ssize_t const got = ::read(fd, &byte, 1);
        if (got <= 0)
            break;
        line += byte;
        if (byte == '\n')
            break;
    }
    return line;
}

void write_text(int fd, std::string_view text)
{
    // MSG_NOSIGNAL keeps a peer that has already closed from ending this process with SIGPIPE.
    static_cast<void>(::send(fd, text.data(), text.size(), MSG_NOSIGNAL));
}

}

InstanceFiles instance_files()
{
    auto folder = xdg::runtime_dir();
    if (!folder) {
        folder = pet_state_path().parent_path();
        std::error_code ignored;
        // A failure here is not reported at this point; it shows when claim_instance cannot open
        // the lock file.
        std::filesystem::create_directories(*folder, ignored);
    }
    InstanceFiles files { *folder / lock_name, *folder / socket_name };
    if (!fits_socket_address(files.socket))
        files.socket.clear();
    return files;
}

PrimaryInstance::PrimaryInstance(int lock_fd, int listen_fd, std::filesystem::path socket)
    : m_lock_fd(lock_fd)
    , m_listen_fd(listen_fd)
    , m_socket(std::move(socket))
{
}

// The source is left with -1 for both descriptors, so its destructor neither removes the live
// socket file nor closes the lock.
PrimaryInstance::PrimaryInstance(PrimaryInstance&& other) noexcept
    : m_lock_fd(std::exchange(other.m_lock_fd, -1))
    , m_listen_fd(std::exchange(other.m_listen_fd, -1))
    , m_socket(std::move(other.m_socket))
{
    other.m_socket.clear();
}

PrimaryInstance::~PrimaryInstance()
{
    // The socket file goes before the lock. Once the lock is free another launch may bind the same
    // path, and a later unlink would delete that launch's socket.
    if (m_listen_fd >= 0) {
        ::close(m_listen_fd);
        ::unlink(m_socket.c_str());
    }
    if (m_lock_fd >= 0)
        ::close(m_lock_fd); // releases the lock
}

Expected<std::variant<PrimaryInstance, AnotherPetRuns>> claim_instance(InstanceFiles const& files)
{
    // A flock lives as long as any descriptor of the same open file, so close-on-exec keeps a
    // started program from holding the lock after the pet has ended.
    int const lock_fd = ::open(files.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0)
        return os_error(errno, files.lock.string());
    while (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        // Saved first, because close may overwrite errno.
        int const code = errno;
        ::close(lock_fd);
        if (code == EWOULDBLOCK)
            return std::variant<PrimaryInstance, AnotherPetRuns> { AnotherPetRuns {} };
        return os_error(code, files.lock.string());
    }
    // Without a usable socket path this process is still the pet; later launches just cannot reach
    // it.
    if (files.socket.empty())
        return std::variant<PrimaryInstance, AnotherPetRuns> { std::in_place_type<PrimaryInstance>, lock_fd, -1, std::filesystem::path {} };

    // With the lock held, a socket file still there is a dead pet's: replace it.
    ::unlink(files.socket.c_str());
    int const listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    auto const address = socket_address(files.socket);
    // The mask turns the default 0777 into 0700 for the socket file. It applies to the whole
    // process, so it is put back right after the bind.
    mode_t const mask = ::umask(0077); // this user's alone, also in the state folder
    bool const bound = listen_fd >= 0 && ::bind(listen_fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) == 0;
    ::umask(mask);
    if (!bound || ::listen(listen_fd, 4) != 0) {
        int const code = errno;
        if (listen_fd >= 0)
            ::close(listen_fd);
        ::close(lock_fd);
        return os_error(code, files.socket.string());
    }
    return std::variant<PrimaryInstance, AnotherPetRuns> { std::in_place_type<PrimaryInstance>, lock_fd, listen_fd, files.socket };
}

// Sends one request line to the running pet; its answer line.
Expected<std::string> ask_running_instance(InstanceFiles const& files, std::string_view request, std::chrono::milliseconds timeout)
{
    if (files.socket.empty())
        return Error { "the running pet has no socket to reach it by" };
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return os_error(errno, "socket");
    auto const address = socket_address(files.socket);
    if (::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0) {
        int const code = errno;
        ::close(fd);
        return os_error(code, files.socket.string());
    }
    write_text(fd, request);
    auto answer = read_line(fd, static_cast<int>(timeout.count()), max_request_line);
    ::close(fd);
    return answer;
}

Status wake_running_instance(InstanceFiles const& files, std::chrono::milliseconds timeout)
{
    auto const answer = ask_running_instance(files, wake_request, timeout);
    if (!answer)
        return Error { answer.error() };
    // An empty or cut-off answer, as after a timeout, ends here too.
    if (*answer != wake_answer)
        return Error { "the running pet did not answer" };
    return Done {};
}

Status pair_running_instance(InstanceFiles const& files, std::string_view link, std::chrono::milliseconds timeout)
{
    // A line break would end the request early. The 1 stands for the closing newline: with the 5
    // bytes of "pair " the longest link is 8192 - 5 - 1 = 8186 bytes.
    if (link.find_first_of("\r\n") != std::string_view::npos || link.size() + pair_request.size() + 1 > max_request_line)
        return Error { "the pairing link was refused: it holds a line break or is too long" };
    auto const request = link.empty() ? std::string(unpair_request) : std::string(pair_request) + std::string(link) + "\n";
    auto const answer = ask_running_instance(files, request, timeout);
    if (!answer)
        return Error { answer.error() };
    if (*answer == (link.empty() ? unpaired_answer : paired_answer))
        return Done {};
    // Cuts off the prefix and the newline: "refused no\n" has 11 bytes, and 11 - 8 - 1 leaves the
    // 2 of the reason.
    if (answer->starts_with(refused_answer))
        return Error { answer->substr(refused_answer.size(), answer->size() - refused_answer.size() - 1) };
    return Error { "the running pet did not answer" };
}

void take_wake_request(int listen_fd, std::function<void()> const& show)
{
    int const fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    ucred peer {};
    socklen_t length = sizeof peer;
    // The kernel supplies the peer's user id, so the caller cannot choose it. For another user the
    // line stays empty, matches no branch, and the connection closes without an answer.
    bool const same_user = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
    auto const line = same_user ? read_line(fd, wake_read_timeout_ms, max_request_line) : std::string();
    if (line == wake_request) {
        // The window is shown before the answer goes out, so the asking launch hears "shown" only
        // after the callback has returned.
        show();
        write_text(fd, wake_answer);
    } else if (line == unpair_request) {
        auto const unpaired = take_unpair();
        show();
        write_text(fd, unpaired ? std::string(unpaired_answer) : std::string(refused_answer) + unpaired.error() + "\n");
    } else if (line.starts_with(pair_request) && line.ends_with('\n')) {
        // The pairing runs first so that the answer can carry its result; the window is shown even
        // when the link is refused.
        auto const taken = take_pair_link(std::string_view(line).substr(pair_request.size(), line.size() - pair_request.size() - 1));
        show();
        write_text(fd, taken ? std::string(paired_answer) : std::string(refused_answer) + taken.error() + "\n");
    }
    ::close(fd);
}

}

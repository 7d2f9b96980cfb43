#pragma once
// One pet per user. The running pet holds a lock and listens on a socket beside it; a
// second launch finds the lock taken, asks the running pet through the socket to show
// its window, and ends. The lock is the kernel's (flock): it goes with the process that
// held it, however that process ended, so a killed pet never blocks the next start.

#include "result.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <variant>

namespace zub {

struct InstanceFiles {
    std::filesystem::path lock;
    std::filesystem::path socket; // empty where its path would be too long for a socket
};

// In $XDG_RUNTIME_DIR, or beside the state file where there is no runtime folder.
InstanceFiles instance_files();

// This process is the pet: it holds the lock and answers second launches.
class PrimaryInstance {
public:
    PrimaryInstance(int lock_fd, int listen_fd, std::filesystem::path socket);
    PrimaryInstance(PrimaryInstance&&) noexcept;
    PrimaryInstance& operator=(PrimaryInstance&&) = delete;
    PrimaryInstance(PrimaryInstance const&) = delete;
    ~PrimaryInstance();

    // Readable when a second launch knocks; -1 when there is no socket.
    int wake_socket() const { return m_listen_fd; }

private:
    int m_lock_fd;
    int m_listen_fd;
    std::filesystem::path m_socket;
};

struct AnotherPetRuns { };

Expected<std::variant<PrimaryInstance, AnotherPetRuns>> claim_instance(InstanceFiles const&);

// Asks the running pet to show its window again and waits for its answer.
Status wake_running_instance(InstanceFiles const&, std::chrono::milliseconds timeout);

// Hands a pairing link (or, for an empty link, the request to unpair) to the running pet,
// which also comes into view; yields its answer line, or why it could not be asked.
// The pet refusing the link is an error too, with its reason.
Status pair_running_instance(InstanceFiles const&, std::string_view link, std::chrono::milliseconds timeout);

// Answers one knock on the wake socket: `show` runs for a well-formed request of this user;
// a pairing link goes to the pairing first (pairing.h).
void take_wake_request(int listen_fd, std::function<void()> const& show);

}

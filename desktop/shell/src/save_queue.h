#pragma once
// Saves of the pet's state, written on a thread of their own so that a slow disk never
// holds up the window. Saves are applied in the order they were asked for; a save still
// waiting when a newer one arrives is replaced by it, and both callers hear how the newer
// one went, since the file then holds the newer record.

#include "result.h"
#include "state_store.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <optional>
#include <vector>

namespace zub {

class SaveQueue {
public:
    using Write = std::function<Status(SavedPetState const&)>;
    // Called on the queue's thread once the record is in place (or the save failed).
    using Done = std::function<void(Status const&)>;

    explicit SaveQueue(Write write = save_pet_state);
    // Finishes every save already asked for before it returns.
    ~SaveQueue();
    SaveQueue(SaveQueue const&) = delete;
    SaveQueue& operator=(SaveQueue const&) = delete;

    void submit(SavedPetState, Done);
    // Blocks until every save asked for so far is done.
    void wait_until_idle();

private:
    struct Job {
        SavedPetState state;
        std::vector<Done> waiting;
    };

    void run();

    Write m_write;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<Job> m_waiting; // at most one: a newer save replaces it
    bool m_writing { false };
    bool m_stopping { false };
    std::thread m_thread;
};

}

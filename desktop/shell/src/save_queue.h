#pragma once
// Saves of the pet's state, read and written on a thread of their own so that neither a
// picture of megabytes nor a slow disk ever holds up the window. Saves are applied in the
// order they were asked for. Saves still waiting when the thread comes to them are taken
// together and only the newest good record among them is written: the file would hold
// that one in the end anyway. Every caller hears how its own save went.

#include "result.h"
#include "state_store.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zub {

class SaveQueue {
public:
    using Write = std::function<Status(SavedPetState const&)>;
    // Gives the record to save, or why there is none; runs on the queue's thread.
    using Read = std::function<Expected<SavedPetState>()>;
    // Called on the queue's thread once the record is in place (or the save failed).
    using Done = std::function<void(Status const&)>;

    explicit SaveQueue(Write write = save_pet_state);
    // Finishes every save already asked for before it returns.
    ~SaveQueue();
    SaveQueue(SaveQueue const&) = delete;
    SaveQueue& operator=(SaveQueue const&) = delete;

    void submit(Read, Done);
    void submit(SavedPetState, Done);
    // Blocks until every save asked for so far is done.
    void wait_until_idle();

private:
    struct Request {
        Read read;
        Done done;
    };

    void run();
    void save(std::vector<Request>&);

    Write m_write;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Request> m_waiting; // asked for, not started
    bool m_writing { false };
    bool m_stopping { false };
    std::thread m_thread;
};

}

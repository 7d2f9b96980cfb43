/*
 * Callers append read and answer callbacks under one mutex; a single worker thread takes the whole
 * batch, then reads, writes and answers it with the mutex released. One condition variable serves
 * both the worker and the idle waiters, so every change wakes all of them. A callback may submit
 * again but must not wait for idle, because its batch counts as being written until it returns.
 */
#include "save_queue.h"

#include <optional>

namespace zub {

SaveQueue::SaveQueue(Write write)
    : m_write(std::move(write))
    , m_thread([this] { run(); })
{
}

SaveQueue::~SaveQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void SaveQueue::submit(Read read, Done done)
{
    {
        std::lock_guard lock(m_mutex);
        m_waiting.push_back(Request { std::move(read), std::move(done) });
    }
    m_changed.notify_all();
}

void SaveQueue::submit(SavedPetState state, Done done)
{
    submit([state = std::move(state)]() -> Expected<SavedPetState> { return state; }, std::move(done));
}

void SaveQueue::wait_until_idle()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_waiting.empty() && !m_writing; });
}

void SaveQueue::run()
{
    std::unique_lock lock(m_mutex);
    while (true) {
        m_changed.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
        if (m_waiting.empty())
            return; // stopping, with nothing left to write
        auto requests = std::move(m_waiting);
        // A moved-from vector has no guaranteed content, so it is emptied explicitly.
        m_waiting.clear();
        m_writing = true;
        lock.unlock();

        save(requests);

        lock.lock();
        m_writing = false;
        m_changed.notify_all();
    }
}

// Reads every request in order, writes the newest good record, answers each in order.
void SaveQueue::save(std::vector<Request>& requests)
{
    std::vector<Expected<SavedPetState>> records;
    records.reserve(requests.size());
    // With reads good, failed, good, only the third record is written: the first and third callers
    // get that write's result, the second its own read error.
    std::optional<size_t> newest;
    for (auto& request : requests) {
        records.push_back(request.read());
        if (records.back())
            newest = records.size() - 1;
    }
    Status written = zub::Done {};
    if (newest)
        written = m_write(*records[*newest]);
    for (size_t index = 0; index < requests.size(); ++index)
        requests[index].done(records[index] ? written : Status { Error { records[index].error() } });
}

}

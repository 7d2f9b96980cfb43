#include "save_queue.h"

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

void SaveQueue::submit(SavedPetState state, Done done)
{
    {
        std::lock_guard lock(m_mutex);
        // Only a save nobody has started may be replaced: one being written stays as it is.
        if (m_waiting) {
            m_waiting->state = std::move(state);
            m_waiting->waiting.push_back(std::move(done));
            return;
        }
        m_waiting = Job { std::move(state), {} };
        m_waiting->waiting.push_back(std::move(done));
    }
    m_changed.notify_all();
}

void SaveQueue::wait_until_idle()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_waiting && !m_writing; });
}

void SaveQueue::run()
{
    std::unique_lock lock(m_mutex);
    while (true) {
        m_changed.wait(lock, [this] { return m_stopping || m_waiting.has_value(); });
        if (!m_waiting)
            return; // stopping, with nothing left to write
        Job job = std::move(*m_waiting);
        m_waiting.reset();
        m_writing = true;
        lock.unlock();

        Status const status = m_write(job.state);
        for (auto& done : job.waiting)
            done(status);

        lock.lock();
        m_writing = false;
        m_changed.notify_all();
    }
}

}

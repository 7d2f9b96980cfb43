#pragma once
// Cutting is the heaviest thing a request does: two run at a time, a few more wait their turn
// holding their photo, and the rest are told at once to come back. A cut-out that runs too
// long is answered for; its thread finishes on its own, still holding its turn.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace zub::http {

class Turns {
public:
    Turns(int slots, int max_waiting)
        : m_slots(slots)
        , m_max_waiting(max_waiting)
    {
    }

    // A turn, held until the handle goes; nothing when max_waiting already wait.
    std::shared_ptr<void> take()
    {
        std::unique_lock lock(m_lock);
        if (m_running >= m_slots && m_waiting >= m_max_waiting)
            return nullptr;
        ++m_waiting;
        m_changed.wait(lock, [&] { return m_running < m_slots; });
        --m_waiting;
        ++m_running;
        return std::shared_ptr<void>(this, [](Turns* turns) { turns->give_back(); });
    }

    int waiting()
    {
        std::lock_guard lock(m_lock);
        return m_waiting;
    }

private:
    // Notifies under the lock: the turn it gives back may be the last use of the Turns, and
    // one who takes that turn may destroy it as soon as the lock is free.
    void give_back()
    {
        std::lock_guard lock(m_lock);
        --m_running;
        m_changed.notify_one();
    }

    int const m_slots;
    int const m_max_waiting;
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_running { 0 };
    int m_waiting { 0 };
};

// The work's result if it ends within `limit`; the work keeps `turn` until it ends either way.
template<typename T>
std::optional<T> finish_within(std::chrono::milliseconds limit, std::shared_ptr<void> turn, std::function<T()> work)
{
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    std::thread([promise, turn = std::move(turn), work = std::move(work)] {
        try {
            promise->set_value(work());
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    }).detach();
    if (future.wait_for(limit) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

}

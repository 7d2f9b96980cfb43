#pragma once
// Sweeps unused candidates and media away at start and then every hour, on its own thread.

#include "store/media_folder.h"
#include "store/store.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zub::jobs {

class MediaSweeper {
public:
    MediaSweeper(store::Store&, store::MediaFolder const&, std::chrono::milliseconds retention,
        std::chrono::milliseconds every = std::chrono::hours(1));
    ~MediaSweeper(); // stops sweeping
    MediaSweeper(MediaSweeper const&) = delete;
    MediaSweeper& operator=(MediaSweeper const&) = delete;

private:
    void sweep_until_stopped(std::stop_token);

    store::Store& m_store;
    store::MediaFolder const& m_media;
    std::chrono::milliseconds m_retention;
    std::chrono::milliseconds m_every;
    std::mutex m_lock;
    std::condition_variable_any m_wakeup;
    std::jthread m_thread;
};

}

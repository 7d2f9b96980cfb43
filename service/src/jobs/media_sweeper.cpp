/*
 * Repeats a media sweep on a background thread from construction until destruction, logging
 * failures and going on with the next round.
 */
#include "jobs/media_sweeper.h"

#include "store/media_sweep.h"

#include <cstdio>

namespace zub::jobs {

MediaSweeper::MediaSweeper(store::Store& store, store::MediaFolder const& media, std::chrono::milliseconds retention, std::chrono::milliseconds every)
    : m_store(store)
    , m_media(media)
    , m_retention(retention)
    , m_every(every)
    , m_thread([this](std::stop_token stop) { sweep_until_stopped(stop); })
{
}

MediaSweeper::~MediaSweeper()
{
    // The stop request cuts the wait between sweeps short, but a sweep already under way is
    // finished before the join returns.
    m_thread.request_stop();
    m_thread.join();
}

void MediaSweeper::sweep_until_stopped(std::stop_token stop)
{
    std::unique_lock lock(m_lock);
    // The body runs before the first wait, so a restart sweeps at once. A failed sweep is tried
    // again only after the full interval.
    do {
        auto swept = store::sweep_unused_media(m_store, m_media, m_retention);
        if (!swept)
            std::fprintf(stderr, "zub-pet-service: cannot sweep unused media: %s\n", swept.error().c_str());
        else if (swept->candidates > 0 || swept->files > 0)
            std::fprintf(stderr, "zub-pet-service: removed %d unused candidates and %d media files\n", swept->candidates, swept->files);
    } while (!m_wakeup.wait_for(lock, stop, m_every, [] { return false; }) && !stop.stop_requested());
}

}

/*
 * Keeps one claim fresh from a background thread that lives as long as the object, each time
 * moving the lease's end to the current time plus the full lease.
 */
#include "jobs/lease_keeper.h"

#include "jobs/job_runner.h"

#include <cstdio>

namespace zub::jobs {

// The thread member is declared last, so it starts only after the members it reads are built.
LeaseKeeper::LeaseKeeper(store::Store& store, store::ClaimedAction const& action, store::Millis lease_ms)
    : m_store(store)
    , m_action(action)
    , m_lease_ms(lease_ms)
    , m_thread([this](std::stop_token stop) { renew_until_stopped(stop); })
{
}

LeaseKeeper::~LeaseKeeper()
{
    m_thread.request_stop();
    m_thread.join();
}

void LeaseKeeper::renew_until_stopped(std::stop_token stop)
{
    // A lease of 30000 ms is renewed every 10000 ms, which leaves time to try again after a
    // failure.
    auto const interval = std::chrono::milliseconds(std::max<store::Millis>(m_lease_ms / 3, 1));
    std::unique_lock lock(m_lock);
    // The predicate never holds, so the wait ends by timeout or by a stop request; the second test
    // keeps a stop from causing one more renewal.
    while (!m_wakeup.wait_for(lock, stop, interval, [] { return false; }) && !stop.stop_requested()) {
        auto renewed = m_store.renew_lease(m_action.job_id, m_action.key, wall_clock_ms() + m_lease_ms);
        if (!renewed)
            std::fprintf(stderr, "zub-pet-service: cannot renew the lease of job %s action %s: %s\n", m_action.job_id.c_str(), m_action.key.c_str(), renewed.error().c_str());
        else if (!*renewed)
            std::fprintf(stderr, "zub-pet-service: job %s action %s was taken back; another process renders it\n", m_action.job_id.c_str(), m_action.key.c_str());
    }
}

}

#pragma once
// Keeps a claimed action's lease alive while it renders: renews it every third of the lease,
// so that only a process that died (or lost the database for longer) lets it run out.

#include "store/store.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace zub::jobs {

class LeaseKeeper {
public:
    LeaseKeeper(store::Store&, store::ClaimedAction const&, store::Millis lease_ms);
    ~LeaseKeeper(); // stops renewing
    LeaseKeeper(LeaseKeeper const&) = delete;
    LeaseKeeper& operator=(LeaseKeeper const&) = delete;

private:
    void renew_until_stopped(std::stop_token);

    store::Store& m_store;
    store::ClaimedAction m_action;
    store::Millis m_lease_ms;
    std::mutex m_lock;
    std::condition_variable_any m_wakeup;
    std::jthread m_thread;
};

}

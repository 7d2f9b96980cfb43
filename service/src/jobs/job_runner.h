#pragma once
// Renders the queued actions of all jobs, a fixed number at a time, oldest job first.

#include "store/media_folder.h"
#include "store/store.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zub::jobs {

// Where one render writes its files.
struct ClipPaths {
    std::filesystem::path webm;
    std::filesystem::path poster;
    std::filesystem::path sheet; // the frames on one PNG
};

struct RenderedClip {
    int duration_ms { 0 };
    std::string sheet_layout; // JSON; empty when no sheet was written
};

// Renders one action of a pet picture (BGRA) into the files at the given paths.
using RenderFunction = std::function<Expected<RenderedClip>(cv::Mat const& pet_bgra, std::string_view action_key, ClipPaths const&)>;

store::Millis wall_clock_ms();

// Renewed every third of it while the action renders; on a shared store it is how long a dead
// process's action waits to be taken back.
inline constexpr store::Millis default_lease_ms = 30 * 1000;

class JobRunner {
public:
    JobRunner(store::Store&, store::MediaFolder&, RenderFunction, int workers, store::Millis lease_ms = default_lease_ms);
    ~JobRunner();
    JobRunner(JobRunner const&) = delete;
    JobRunner& operator=(JobRunner const&) = delete;

    // Takes back the actions an earlier run left running, then starts the workers.
    Status start();
    // A job was queued: wake an idle worker.
    void wake();
    // Lets the running renders finish and stops the workers.
    void stop();

private:
    void work();
    void run_action(store::ClaimedAction const&);
    Status adopt_files(ClipPaths const&, bool without_sheet, store::ActionOutcome&);
    void record(store::ClaimedAction const&, store::ActionOutcome const&);

    store::Store& m_store;
    store::MediaFolder& m_media;
    RenderFunction m_render;
    int m_worker_count;
    store::Millis m_lease_ms;
    std::vector<std::thread> m_workers;
    std::mutex m_lock;
    std::condition_variable m_wakeup;
    bool m_stopping { false };
    uint64_t m_wakeups { 0 };
};

}

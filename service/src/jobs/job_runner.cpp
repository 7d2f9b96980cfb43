#include "jobs/job_runner.h"

#include "jobs/lease_keeper.h"

#include <chrono>
#include <cstdio>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace zub::jobs {

namespace {

// Idle workers also look for work on their own now and then, in case another process queued it.
constexpr auto idle_poll = std::chrono::seconds(2);
// How often a worker tries again to record an outcome while the store is away.
constexpr auto record_retry = std::chrono::milliseconds(500);

Expected<cv::Mat> read_picture(std::filesystem::path const& path)
{
    cv::Mat picture = cv::imread(path.string(), cv::IMREAD_UNCHANGED);
    if (picture.empty())
        return Error { "cannot read the pet picture" };
    if (picture.channels() == 3)
        cv::cvtColor(picture, picture, cv::COLOR_BGR2BGRA);
    else if (picture.channels() == 1)
        cv::cvtColor(picture, picture, cv::COLOR_GRAY2BGRA);
    return picture;
}

void remove_quietly(std::filesystem::path const& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}

store::Millis wall_clock_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

JobRunner::JobRunner(store::Store& store, store::MediaFolder& media, RenderFunction render, int workers, store::Millis lease_ms)
    : m_store(store)
    , m_media(media)
    , m_render(std::move(render))
    , m_worker_count(workers)
    , m_lease_ms(lease_ms)
{
}

JobRunner::~JobRunner() { stop(); }

Status JobRunner::start()
{
    // When one process owns the store, whatever is still running was cut off by a stop or a
    // crash. A shared store's running actions may be other processes' work: only the expired
    // leases are taken back.
    auto const before = m_store.is_shared() ? wall_clock_ms() : std::numeric_limits<store::Millis>::max();
    auto requeued = m_store.requeue_actions(before);
    if (!requeued)
        return Error { requeued.error() };
    if (*requeued > 0)
        std::fprintf(stderr, "zub-pet-service: %d interrupted action(s) queued again\n", *requeued);
    for (int i = 0; i < m_worker_count; ++i)
        m_workers.emplace_back([this] { work(); });
    return Done {};
}

void JobRunner::wake()
{
    {
        std::lock_guard lock(m_lock);
        ++m_wakeups;
    }
    m_wakeup.notify_all();
}

void JobRunner::stop()
{
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_wakeup.notify_all();
    for (auto& worker : m_workers)
        worker.join();
    m_workers.clear();
}

void JobRunner::work()
{
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard lock(m_lock);
            if (m_stopping)
                return;
            seen = m_wakeups;
        }
        auto const now = wall_clock_ms();
        auto claimed = m_store.claim_action(now, now + m_lease_ms);
        if (!claimed)
            std::fprintf(stderr, "zub-pet-service: cannot claim an action: %s\n", claimed.error().c_str());
        if (claimed && claimed->has_value()) {
            run_action(**claimed);
            continue;
        }
        std::unique_lock lock(m_lock);
        m_wakeup.wait_for(lock, idle_poll, [&] { return m_stopping || m_wakeups != seen; });
    }
}

// Moves the rendered files into the media folder under their content names.
Status JobRunner::adopt_files(ClipPaths const& paths, bool without_sheet, store::ActionOutcome& outcome)
{
    auto video = m_media.adopt(paths.webm, "webm");
    if (!video)
        return Error { video.error() };
    auto poster = m_media.adopt(paths.poster, "png");
    if (!poster)
        return Error { poster.error() };
    outcome.video = *video;
    outcome.poster = *poster;
    if (without_sheet)
        return Done {};
    auto sheet = m_media.adopt(paths.sheet, "png");
    if (!sheet)
        return Error { sheet.error() };
    outcome.sheet = *sheet;
    return Done {};
}

void JobRunner::run_action(store::ClaimedAction const& action)
{
    auto const started = std::chrono::steady_clock::now();
    LeaseKeeper lease(m_store, action, m_lease_ms);
    ClipPaths const paths { m_media.temporary_path("webm"), m_media.temporary_path("png"), m_media.temporary_path("png") };
    store::ActionOutcome outcome;
    auto const finish = [&](std::string error) {
        outcome.succeeded = error.empty();
        outcome.error = std::move(error);
    };

    // A render that throws fails its action alone; the worker goes on with the next.
    try {
        auto picture_path = m_media.path_of(action.picture);
        auto picture = picture_path ? read_picture(*picture_path) : Expected<cv::Mat>(Error { "the pet picture is missing" });
        if (!picture) {
            finish(picture.error());
        } else if (auto clip = m_render(*picture, action.key, paths); !clip) {
            finish(clip.error());
        } else if (auto adopted = adopt_files(paths, clip->sheet_layout.empty(), outcome); !adopted) {
            finish(adopted.error());
        } else {
            outcome.duration_ms = clip->duration_ms;
            outcome.sheet_layout = clip->sheet_layout;
            finish({});
        }
    } catch (std::exception const& error) {
        finish(std::string("the render failed: ") + error.what());
    } catch (...) {
        finish("the render failed");
    }
    for (auto const& path : { paths.webm, paths.poster, paths.sheet })
        remove_quietly(path);

    auto const took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr, "zub-pet-service: job %s action %s %s in %lld ms%s%s\n", action.job_id.c_str(), action.key.c_str(),
        outcome.succeeded ? "rendered" : "failed", static_cast<long long>(took), outcome.succeeded ? "" : ": ", outcome.error.c_str());
    record(action, outcome);
}

// A rendered clip is worth keeping: while the store is away, try again for as long as the
// lease lasts (after that another process may hold the action) or until the runner stops.
void JobRunner::record(store::ClaimedAction const& action, store::ActionOutcome const& outcome)
{
    auto const give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_lease_ms);
    for (;;) {
        auto status = m_store.finish_action(action.job_id, action.key, outcome, wall_clock_ms());
        if (status)
            return;
        std::fprintf(stderr, "zub-pet-service: cannot record action %s of job %s: %s\n", action.key.c_str(), action.job_id.c_str(), status.error().c_str());
        std::unique_lock lock(m_lock);
        if (m_wakeup.wait_for(lock, record_retry, [&] { return m_stopping; }) || std::chrono::steady_clock::now() > give_up)
            return;
    }
}

}

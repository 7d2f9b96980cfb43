// The job runner over a real SQLite store and media folder, with a small real render function
// that writes files: order, the worker limit, failures, and a restart mid-job.

#include "jobs/job_runner.h"
#include "jobs/packages.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <thread>
#include <unistd.h>

using namespace zub;
using namespace std::chrono_literals;

namespace {

// Writes the action's key into both files, after a short pause so that renders overlap.
struct FakeRender {
    // Renders inside the function at this moment.
    std::atomic<int> running { 0 };
    // The highest value running has reached, which the tests compare with the worker count.
    std::atomic<int> most_running { 0 };
    // Keys whose render returns an Error. Workers read both sets without the lock, so a test may
    // change them only while no render is going on.
    std::set<std::string> failing;
    std::set<std::string> throwing;
    // Guards order, which several workers append to.
    std::mutex lock;
    std::vector<std::string> order;

    jobs::RenderFunction function()
    {
        // The function keeps a pointer to this object, so the FakeRender has to outlive the
        // runner; the tests declare it first for that reason.
        return [this](cv::Mat const& pet, std::string_view key, jobs::ClipPaths const& paths) -> Expected<jobs::RenderedClip> {
            int const now = ++running;
            int seen = most_running;
            // Raises the maximum without a lock. When another worker changed it in between, the
            // exchange fails and reloads seen, and the loop compares again: with 1 and 2 arriving
            // in either order, 2 remains.
            while (now > seen && !most_running.compare_exchange_weak(seen, now)) { }
            std::this_thread::sleep_for(30ms);
            {
                std::lock_guard guard(lock);
                order.emplace_back(key);
            }
            // Counted down before any of the exits below, so a failing or throwing render does not
            // leave the count too high for the next one.
            --running;
            if (pet.channels() != 4)
                return Error { "the picture is not BGRA" };
            if (throwing.contains(std::string(key)))
                throw std::runtime_error("out of frames for " + std::string(key));
            if (failing.contains(std::string(key)))
                return Error { "cannot draw " + std::string(key) };
            // Each temporary stream closes at the end of its statement, so the files are complete
            // when the function returns. The key in the text gives every action different content.
            std::ofstream(paths.webm) << "webm of " << key;
            std::ofstream(paths.poster) << "poster of " << key;
            std::ofstream(paths.sheet) << "sheet of " << key;
            return jobs::RenderedClip { 2000, R"({"count":48})" };
        };
    }
};

class RunnerTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_folder = std::filesystem::temp_directory_path() / ("zub-jobs-" + std::to_string(::getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
        m_store = std::move(*store::open_sqlite_store(m_folder / "db.sqlite3"));
        m_media = std::make_unique<store::MediaFolder>(m_folder / "media");
        ASSERT_TRUE(m_media->prepare());
        std::vector<unsigned char> png;
        cv::imencode(".png", cv::Mat(32, 32, CV_8UC4, cv::Scalar(0, 200, 255, 255)), png);
        m_picture = *m_media->put(png, "png");
    }
    void TearDown() override
    {
        // The runner is a local of each test and is gone by now, so the store can be closed before
        // its files are deleted.
        m_store.reset();
        std::filesystem::remove_all(m_folder);
    }

    void add(std::string const& id, std::string_view package)
    {
        auto const& keys = jobs::package_for(package).action_keys;
        // The job id doubles as the run id, and the pet is called "pet-" plus the id, which is how
        // the tests tell whose pet became current. The limit of 64 waiting jobs is far above what
        // they add.
        store::NewJob job { id, "pet-" + id, id, "web-demo-user", "Mochi", std::string(package), m_picture, { keys.begin(), keys.end() }, jobs::wall_clock_ms() };
        ASSERT_EQ(*m_store->add_job(job, 64), store::AddJobResult::Added);
    }

    store::JobRecord wait_until_done(std::string const& id)
    {
        // 500 rounds of 10 ms allow about five seconds, while twelve renders of 30 ms on one
        // worker need about 0.4.
        for (int i = 0; i < 500; ++i) {
            auto job = **m_store->find_job(id);
            // Any other status is final, so partial and failed jobs are returned as well.
            if (job.status != store::JobStatus::Queued && job.status != store::JobStatus::Running)
                return job;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "job " << id << " did not finish";
        return {};
    }

    std::filesystem::path m_folder;
    std::unique_ptr<store::Store> m_store;
    std::unique_ptr<store::MediaFolder> m_media;
    std::string m_picture;
};

}

TEST_F(RunnerTest, RendersEveryActionWithAtMostTheWorkerCountAtOnceJobsInOrder)
{
    FakeRender render;
    add("first", "basic");
    add("second", "basic");
    jobs::JobRunner runner(*m_store, *m_media, render.function(), 2);
    ASSERT_TRUE(runner.start());
    auto const first = wait_until_done("first");
    auto const second = wait_until_done("second");
    // The runner is stopped first because render.order is read below without its lock.
    runner.stop();

    // Equality checks both sides: never more than two at once, and two really did overlap.
    EXPECT_EQ(render.most_running, 2);
    for (auto const* job : { &first, &second }) {
        EXPECT_EQ(job->status, store::JobStatus::Succeeded);
        EXPECT_EQ(job->completed, 6);
        for (auto const& action : job->actions) {
            EXPECT_TRUE(store::is_media_name(action.video)) << action.video;
            EXPECT_TRUE(std::filesystem::exists(m_media->root() / action.video));
            EXPECT_TRUE(store::is_media_name(action.sheet)) << action.sheet;
            EXPECT_TRUE(std::filesystem::exists(m_media->root() / action.sheet));
            EXPECT_EQ(action.sheet_layout, R"({"count":48})");
            EXPECT_EQ(action.duration_ms, 2000);
        }
    }
    // Two jobs of six actions each, none of them rendered twice.
    ASSERT_EQ(render.order.size(), 12u);
    // The pet of the job that finished last becomes current, so this also shows that the second
    // job ended after the first.
    EXPECT_EQ(m_store->find_user("web-demo-user")->value().current_pet_id.value_or(""), "pet-second");
    // Rendered files must have left the working folder, either moved into the media root or
    // removed.
    EXPECT_TRUE(std::filesystem::is_empty(m_media->root() / "tmp"));
}

TEST_F(RunnerTest, FailedRendersMakeAJobPartialOrFailed)
{
    FakeRender render;
    render.failing = { "walk", "run" };
    add("some", "basic");
    jobs::JobRunner runner(*m_store, *m_media, render.function(), 1);
    ASSERT_TRUE(runner.start());
    auto const some = wait_until_done("some");
    EXPECT_EQ(some.status, store::JobStatus::Partial);
    EXPECT_EQ(some.failed, 2);
    // Actions keep the package's order, idle and then walk, so index 1 is walk. A returned error
    // reaches the action unchanged.
    EXPECT_EQ(some.actions[1].error, "cannot draw walk");

    auto const& all_keys = jobs::package_for("basic").action_keys;
    // Changing the set is possible here because the only job is done and the single worker has
    // nothing to render.
    render.failing = { all_keys.begin(), all_keys.end() };
    add("none", "basic");
    // The job was added straight to the store, which tells the runner nothing, so it has to be
    // woken to look again.
    runner.wake();
    auto const none = wait_until_done("none");
    runner.stop();
    EXPECT_EQ(none.status, store::JobStatus::Failed);
    EXPECT_NE(none.error.find("cannot draw idle"), std::string::npos);
    // The partial pack stays the user's current pet.
    EXPECT_EQ(m_store->find_user("web-demo-user")->value().current_pet_id.value_or(""), "pet-some");
}

TEST_F(RunnerTest, ARenderThatThrowsFailsItsActionAndTheWorkerGoesOn)
{
    FakeRender render;
    render.throwing = { "walk" };
    add("first", "basic");
    add("second", "basic");
    jobs::JobRunner runner(*m_store, *m_media, render.function(), 1);
    ASSERT_TRUE(runner.start());
    auto const first = wait_until_done("first");
    // With a single worker the second job can finish only if that thread survived the exception in
    // the first.
    auto const second = wait_until_done("second");
    runner.stop();
    for (auto const& job : { first, second }) {
        EXPECT_EQ(job.status, store::JobStatus::Partial);
        EXPECT_EQ(job.failed, 1);
        // A thrown message gets the prefix "the render failed: ", unlike an error that the render
        // returns.
        EXPECT_EQ(job.actions[1].error, "the render failed: out of frames for walk");
    }
    EXPECT_TRUE(std::filesystem::is_empty(m_media->root() / "tmp"));
}

TEST_F(RunnerTest, AJobCutOffMidWayFinishesAfterARestartKeepingRenderedActions)
{
    add("job", "basic");
    // A previous run rendered "idle" and died while rendering "walk".
    auto const idle = **m_store->claim_action(1, 2);
    ASSERT_TRUE(m_store->finish_action(idle.job_id, idle.key, { true, "kept.webm", "kept.png", 1500, "" }, 3));
    // Claimed but never finished, walk stays marked as taken in the store, the way a killed
    // process would leave it. start() has to make it available again or the job would never end.
    auto const walk = **m_store->claim_action(4, 5);
    ASSERT_EQ(walk.key, "walk");

    FakeRender render;
    jobs::JobRunner runner(*m_store, *m_media, render.function(), 2);
    ASSERT_TRUE(runner.start());
    auto const job = wait_until_done("job");
    runner.stop();
    EXPECT_EQ(job.status, store::JobStatus::Succeeded);
    // No such file exists in the media folder; the name proves that the earlier result was kept
    // and not replaced by a new render.
    EXPECT_EQ(job.actions[0].video, "kept.webm");
    EXPECT_EQ(render.order.size(), 5u); // idle was not rendered again
}

TEST(Packages, TablesMatchTheStudio)
{
    struct Row {
        std::string_view key;
        size_t count;
        std::string_view resolved;
    };
    // An unknown key such as "gold" does not fail but falls back to the standard package, so its
    // count is 8 and its resolved key is "standard".
    Row const rows[] { { "basic", 6, "basic" }, { "standard", 8, "standard" }, { "premium", 12, "premium" }, { "gold", 8, "standard" }, { "", 8, "standard" } };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(jobs::package_for(row.key).action_keys.size(), row.count);
        EXPECT_EQ(jobs::package_for(row.key).key, row.resolved);
    }
    std::vector<std::string_view> const premium(jobs::package_for("premium").action_keys.begin(), jobs::package_for("premium").action_keys.end());
    // The order is compared as well as the keys, since a job's actions follow it.
    EXPECT_EQ(premium, (std::vector<std::string_view> { "idle", "walk", "run", "jump", "happy", "click", "sleep", "look", "rest", "stretch", "eat", "shake" }));
    // Every key of every package has a row in the action table.
    for (auto const& package : jobs::package_table()) {
        for (auto key : package.action_keys) {
            EXPECT_NE(jobs::find_action(key), nullptr) << key;
        }
    }
    EXPECT_EQ(jobs::action_label("run"), "追鼠标跑");
    EXPECT_EQ(jobs::action_label("shake"), "抖一抖");
    // A key without a row in the action table is its own label.
    EXPECT_EQ(jobs::action_label("dance"), "dance");
}

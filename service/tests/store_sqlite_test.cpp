// The SQLite store: a job's life from queue to final status, the user's current pet, the
// queue limit, and what survives closing and reopening the file mid-job.

#include "store/store.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace zub::store;

namespace {

// Gives each test a store of its own on an empty folder, with helpers that queue, claim and finish
// actions. An ASSERT inside a helper leaves only that helper; the test itself goes on.
class StoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The test's name and the process id make the folder unique, so tests can run in parallel
        // processes.
        m_folder = std::filesystem::temp_directory_path() / ("zub-store-" + std::to_string(::getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
        reopen();
    }
    void TearDown() override
    {
        // The store is closed before its file is deleted from under it.
        m_store.reset();
        std::filesystem::remove_all(m_folder);
    }

    void reopen()
    {
        // Lets go of the old store before opening the same file, so what is seen afterwards comes
        // from the file and not from memory. On the first call from SetUp there is nothing to let
        // go of.
        m_store.reset();
        auto store = open_sqlite_store(m_folder / "service.sqlite3");
        ASSERT_TRUE(store) << store.error();
        m_store = std::move(*store);
    }

    void add(std::string const& id, std::vector<std::string> keys, std::string const& pet = "pet-1", Millis now = 1000)
    {
        NewJob job { id, pet, "run-" + id, "web-demo-user", "Mochi", "standard", "cand.png", std::move(keys), now };
        // None of these tests comes near 64 waiting jobs, so the limit plays no part here.
        auto added = m_store->add_job(job, 64);
        ASSERT_TRUE(added) << added.error();
        ASSERT_EQ(*added, AddJobResult::Added);
    }

    ClaimedAction claim()
    {
        // The 9000 is when the claim's lease ends; a test that wants it expired passes a later
        // time to requeue_actions.
        auto claimed = m_store->claim_action(2000, 9000);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile
        // in a function that returns one.
        EXPECT_TRUE(claimed) << claimed.error();
        EXPECT_TRUE(claimed->has_value());
        return claimed->value_or(ClaimedAction {});
    }

    void finish(ClaimedAction const& action, bool succeeded)
    {
        // File names come from the key, so a successful "idle" is stored with "idle.webm" and
        // "idle.png". A failure leaves both empty and carries a text that tests look for in the
        // job's error.
        ActionOutcome outcome { succeeded, succeeded ? action.key + ".webm" : "", succeeded ? action.key + ".png" : "", 2000,
            succeeded ? "" : "encoder broke" };
        auto status = m_store->finish_action(action.job_id, action.key, outcome, 3000);
        // Checks only that the call went through, not that the outcome was taken, which lets a
        // test hand in one that the store ignores.
        ASSERT_TRUE(status) << status.error();
    }

    JobRecord job(std::string const& id)
    {
        auto found = m_store->find_job(id);
        EXPECT_TRUE(found && found->has_value());
        return found && found->has_value() ? **found : JobRecord {};
    }

    std::filesystem::path m_folder;
    std::unique_ptr<Store> m_store;
};

}

// The rows run one after another on the same store for the same user. When the third comes, the
// user already has pet-1 as current, so that row also shows that a wholly failed job does not take
// over.
TEST_F(StoreTest, AJobEndsByTheOutcomesOfItsActions)
{
    struct Case {
        char const* name;
        std::vector<bool> outcomes;
        JobStatus status;
        bool becomes_current;
    };
    Case const cases[] {
        { "all rendered", { true, true, true }, JobStatus::Succeeded, true },
        { "some failed", { true, false, true }, JobStatus::Partial, true },
        { "all failed", { false, false, false }, JobStatus::Failed, false },
    };
    int n = 0;
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        auto const id = "job-" + std::to_string(n);
        // The counter moves on only here, after both names are made, so job-0 goes with pet-0.
        auto const pet = "pet-" + std::to_string(n++);
        add(id, { "idle", "walk", "run" }, pet);
        EXPECT_EQ(job(id).status, JobStatus::Queued);
        // The claim in round i must set action i running, so this also holds the store to the
        // order in which the keys were given.
        for (size_t i = 0; i < row.outcomes.size(); ++i) {
            auto const action = claim();
            EXPECT_EQ(action.job_id, id);
            EXPECT_EQ(job(id).status, JobStatus::Running);
            EXPECT_EQ(job(id).actions[i].status, ActionStatus::Running);
            finish(action, row.outcomes[i]);
        }
        auto const done = job(id);
        EXPECT_EQ(done.status, row.status);
        EXPECT_EQ(done.total, 3);
        EXPECT_EQ(done.completed + done.failed, 3);
        // Only a job with nothing rendered carries an error; a partial one leaves it empty
        // although an action failed.
        EXPECT_EQ(done.error.empty(), row.status != JobStatus::Failed);
        if (row.status == JobStatus::Failed) {
            EXPECT_NE(done.error.find("encoder broke"), std::string::npos);
        }
        auto user = m_store->find_user("web-demo-user");
        ASSERT_TRUE(user);
        // An optional without a value never equals a string, so a user with no current pet counts
        // as false.
        bool const current = user->has_value() && (*user)->current_pet_id == pet;
        EXPECT_EQ(current, row.becomes_current);
        auto found = m_store->find_pet(pet);
        ASSERT_TRUE(found && found->has_value());
        EXPECT_EQ((*found)->pack.has_value(), row.becomes_current);
    }
}

TEST_F(StoreTest, ActionsAreClaimedJobByJobInOrder)
{
    // Both jobs carry the same time, 1000, so the time alone cannot decide which goes first.
    add("first", { "idle", "walk" });
    add("second", { "idle" }, "pet-2");
    std::vector<std::pair<std::string, std::string>> order;
    for (int i = 0; i < 3; ++i) {
        auto action = claim();
        order.emplace_back(action.job_id, action.key);
    }
    EXPECT_EQ(order, (std::vector<std::pair<std::string, std::string>> { { "first", "idle" }, { "first", "walk" }, { "second", "idle" } }));
    // With all three actions taken, an empty queue is a successful answer without a value, not an
    // error.
    auto none = m_store->claim_action(2000, 9000);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
}

TEST_F(StoreTest, AFullQueueRefusesNewJobs)
{
    // One action per job and a limit of 2: a and b fill the queue, and c is turned away.
    NewJob job { "a", "pet", "run", "user", "Mochi", "basic", "cand.png", { "idle" }, 1 };
    ASSERT_EQ(*m_store->add_job(job, 2), AddJobResult::Added);
    job.id = "b";
    ASSERT_EQ(*m_store->add_job(job, 2), AddJobResult::Added);
    job.id = "c";
    EXPECT_EQ(*m_store->add_job(job, 2), AddJobResult::QueueFull);
    // A job that has started no longer waits.
    static_cast<void>(claim());
    // The claim set a's only action running, so b alone is waiting and the same c now fits under
    // the limit.
    EXPECT_EQ(*m_store->add_job(job, 2), AddJobResult::Added);
    EXPECT_FALSE(m_store->find_job("missing")->has_value());
}

TEST_F(StoreTest, AJobSurvivesAReopenMidWayKeepingWhatWasRendered)
{
    add("job", { "idle", "walk", "run" });
    finish(claim(), true);
    static_cast<void>(claim()); // "walk" was running when the process died
    reopen();
    // The largest possible time puts every lease in the past, so walk is requeued although its
    // lease runs to 9000. The count is 1 because idle had finished and run was never claimed.
    auto requeued = m_store->requeue_actions(std::numeric_limits<Millis>::max());
    ASSERT_TRUE(requeued) << requeued.error();
    EXPECT_EQ(*requeued, 1);
    auto const after = job("job");
    EXPECT_EQ(after.actions[0].status, ActionStatus::Succeeded);
    EXPECT_EQ(after.actions[0].video, "idle.webm");
    EXPECT_EQ(after.actions[1].status, ActionStatus::Queued);
    // The requeued walk comes before run, so it kept its place in the job.
    EXPECT_EQ(claim().key, "walk");
    // finish needs only the job and the key, so a claim written out by hand does as well as the
    // one just taken.
    finish(ClaimedAction { "job", "walk", "" }, true);
    finish(claim(), true);
    EXPECT_EQ(job("job").status, JobStatus::Succeeded);
}

TEST_F(StoreTest, AnOutcomeForAnActionNoLongerRunningIsIgnored)
{
    add("job", { "idle" });
    auto const action = claim();
    ASSERT_EQ(*m_store->requeue_actions(10000), 1); // its lease (9000) ran out
    // The outcome arrives after the action went back to the queue. The call still reports success,
    // yet the action stays queued and nothing is counted, so it can be claimed again.
    finish(action, true);
    EXPECT_EQ(job("job").actions[0].status, ActionStatus::Queued);
    EXPECT_EQ(job("job").completed, 0);
}

TEST_F(StoreTest, PetsAreListedNewestFirstAndCandidatesFoundByPicture)
{
    // The older pet is added first, so a list in the order of adding would fail the checks below.
    add("a", { "idle" }, "older", 1000);
    add("b", { "idle" }, "newer", 2000);
    auto pets = m_store->pets_of_user("web-demo-user");
    ASSERT_TRUE(pets);
    ASSERT_EQ(pets->size(), 2u);
    EXPECT_EQ((*pets)[0].id, "newer");
    EXPECT_EQ((*pets)[1].id, "older");
    // An unknown user gets an empty list, not an error.
    EXPECT_TRUE(m_store->pets_of_user("someone-else")->empty());

    CandidateRecord const candidates[] { { "aa.png", "ab.png", "sticker", "Sticker", "web-1", 5 } };
    ASSERT_TRUE(m_store->add_candidates(candidates));
    auto found = m_store->find_candidate("aa.png");
    ASSERT_TRUE(found && found->has_value());
    EXPECT_EQ((*found)->preview, "ab.png");
    // Candidates are looked up by their picture alone; the preview's name finds nothing even
    // though the record holds it.
    EXPECT_FALSE(m_store->find_candidate("ab.png")->has_value());
}

// The store's behaviour on every engine: each case runs on SQLite and on PostgreSQL. The
// PostgreSQL rows need a server: ZUB_TEST_POSTGRES names it (ctest runs this program through
// pg-cluster.sh, which starts a throw-away one); each test gets a database of its own.

#include "store/media_folder.h"
#include "store/media_sweep.h"
#include "store/migrations.h"
#include "store/store.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

using namespace zub::store;

namespace {

enum class Engine { Sqlite, Postgres };

// Becomes the last part of the test's name, after a slash. SetUp builds the database or folder
// name from it, so the two engines' rows differ there as well.
std::string engine_name(testing::TestParamInfo<Engine> const& info) { return info.param == Engine::Sqlite ? "sqlite" : "postgres"; }

// Runs one statement on the server as its administrator; false on failure.
bool administer(std::string const& uri, std::string const& sql)
{
    // libpq hands back a connection object even when connecting failed, so the status has to be
    // asked for and PQfinish is called on both paths.
    PGconn* connection = PQconnectdb(uri.c_str());
    bool ok = PQstatus(connection) == CONNECTION_OK;
    if (ok) {
        PGresult* result = PQexec(connection, sql.c_str());
        // A command such as CREATE DATABASE ends with COMMAND_OK, while the SELECT that cuts
        // connections returns rows and ends with TUPLES_OK.
        ok = PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
        if (!ok)
            ADD_FAILURE() << sql << ": " << PQerrorMessage(connection);
        PQclear(result);
    }
    PQfinish(connection);
    return ok;
}

// Gives each test an empty store on the engine named by its parameter, and short helpers for the
// path of a job: add, claim, finish, then read it back with job(). Times are plain numbers passed
// in by the tests, so leases run out without waiting: by default a job is added at 1000 and
// claimed at 2000 with a lease until 9000.
class EngineTest : public testing::TestWithParam<Engine> {
protected:
    void SetUp() override
    {
        auto const* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->name());
        // The test's name contains a slash before the engine, which fits neither a folder name nor
        // an unquoted SQL identifier. Lower case matters too: PostgreSQL folds unquoted names, and
        // the address below must spell the database the same way.
        for (char& c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
        // The process id keeps test programs running side by side apart. It stands at the front so
        // that the shortening below cannot cut it off.
        name = "zub_" + std::to_string(::getpid()) + "_" + name;
        if (GetParam() == Engine::Postgres) {
            // Skipping leaves SetUp here, but TearDown still runs, with no store and with
            // m_database and m_folder empty.
            char const* server = std::getenv("ZUB_TEST_POSTGRES");
            if (!server || !*server)
                GTEST_SKIP() << "no PostgreSQL server for this row: ZUB_TEST_POSTGRES is not set (ctest starts one with tests/pg-cluster.sh)";
            m_admin = server;
            // PostgreSQL cuts identifiers at 63 bytes. Staying below that keeps the created name
            // and the one in the address equal.
            m_database = name.substr(0, 60);
            ASSERT_TRUE(administer(m_admin, "CREATE DATABASE " + m_database));
            m_address = m_admin.substr(0, m_admin.rfind('/') + 1) + m_database;
        } else {
            m_folder = std::filesystem::temp_directory_path() / name;
            // Clears what an earlier run with the same process id may have left behind, so the
            // store starts empty.
            std::filesystem::remove_all(m_folder);
            std::filesystem::create_directories(m_folder);
        }
        m_store = open();
        ASSERT_TRUE(m_store);
    }

    void TearDown() override
    {
        // The store goes first, so that its files or connections are closed before the data under
        // them is removed.
        m_store.reset();
        // m_database is set on PostgreSQL and m_folder on SQLite, so the one that is not empty
        // says what to clean up. The drop goes through the administrator's address, as a database
        // cannot be dropped from a connection to itself; FORCE ends sessions still open on it.
        if (!m_database.empty())
            administer(m_admin, "DROP DATABASE IF EXISTS " + m_database + " WITH (FORCE)");
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder);
    }

    // Another handle on the same data: on PostgreSQL, as another service process would hold.
    std::unique_ptr<Store> open()
    {
        // An empty address selects SQLite in m_folder. A second call reaches the same data, which
        // the tests with two handles depend on. Failure is reported here and gives nullptr, so
        // callers check the pointer before use.
        auto store = GetParam() == Engine::Sqlite ? open_store("", m_folder) : open_store(m_address, m_folder);
        EXPECT_TRUE(store) << store.error();
        return store ? std::move(*store) : nullptr;
    }

    // Queues one job with one action for each key, through `store` or, when that is null, through
    // m_store. The limit of 64 waiting jobs is far above what the tests add. A failed ASSERT
    // leaves this helper but not the test that called it.
    void add(std::string const& id, std::vector<std::string> keys, std::string const& pet = "pet-1", Millis now = 1000, Store* store = nullptr)
    {
        NewJob job { id, pet, "run-" + id, "web-demo-user", "Mochi", "standard", "cand.png", std::move(keys), now };
        auto added = (store ? store : m_store.get())->add_job(job, 64);
        ASSERT_TRUE(added) << added.error();
        ASSERT_EQ(*added, AddJobResult::Added);
    }

    // Takes the next action and expects there to be one. The result has two layers: the outer says
    // whether the store answered, the inner whether an action was free. If either is missing, the
    // failure is recorded and an empty action returned, so nothing empty is dereferenced; tests
    // that expect no action call claim_action themselves.
    ClaimedAction claim(Store& store, Millis now = 2000, Millis lease_until = 9000)
    {
        auto claimed = store.claim_action(now, lease_until);
        EXPECT_TRUE(claimed) << claimed.error();
        EXPECT_TRUE(claimed && claimed->has_value());
        return claimed && claimed->has_value() ? **claimed : ClaimedAction {};
    }

    // Derives the file names from the key, so "idle" gives idle.webm, idle.png and
    // idle-frames.png, which the tests can look for after reading the job back. A failure carries
    // no files, just the error text that must turn up in a job whose actions all failed.
    static ActionOutcome outcome(std::string const& key, bool succeeded)
    {
        if (!succeeded)
            return { false, "", "", 2000, "encoder broke" };
        return { true, key + ".webm", key + ".png", 2000, "", key + "-frames.png", R"({"count":48})" };
    }

    // Checks that the store took the call without an error, not that the outcome was recorded: an
    // outcome for an action no longer held is ignored and still returns success. Tests of that
    // case read the job afterwards.
    void finish(Store& store, ClaimedAction const& action, bool succeeded)
    {
        auto status = store.finish_action(action.job_id, action.key, outcome(action.key, succeeded), 3000);
        ASSERT_TRUE(status) << status.error();
    }

    // Reads through m_store whichever handle made the change, so in tests with two handles it also
    // shows that the change reached the first one.
    JobRecord job(std::string const& id)
    {
        auto found = m_store->find_job(id);
        EXPECT_TRUE(found && found->has_value()) << id;
        return found && found->has_value() ? **found : JobRecord {};
    }

    std::unique_ptr<Store> m_store;
    // Stays empty on PostgreSQL, which tells TearDown that there is no folder to remove.
    std::filesystem::path m_folder;
    // The server's own address, used to create and drop databases; m_address is the same server
    // with this test's database.
    std::string m_admin;
    std::string m_database;
    std::string m_address;
};

}

TEST_P(EngineTest, AJobEndsByTheOutcomesOfItsActions)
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
        // The counter moves on here, after the job's id has used it, so the first row gets job-0
        // and pet-0. A pet of its own for each row keeps one row's pack from answering for
        // another's.
        auto const pet = "pet-" + std::to_string(n++);
        add(id, { "idle", "walk", "run" }, pet);
        EXPECT_EQ(job(id).status, JobStatus::Queued);
        for (size_t i = 0; i < row.outcomes.size(); ++i) {
            // The jobs of earlier rows are finished by now, so the next free action belongs to
            // this one.
            auto const action = claim(*m_store);
            EXPECT_EQ(action.job_id, id);
            EXPECT_EQ(action.picture, "cand.png");
            EXPECT_EQ(job(id).status, JobStatus::Running);
            EXPECT_EQ(job(id).actions[i].status, ActionStatus::Running);
            finish(*m_store, action, row.outcomes[i]);
        }
        auto const done = job(id);
        EXPECT_EQ(done.status, row.status);
        EXPECT_EQ(done.total, 3);
        EXPECT_EQ(done.completed + done.failed, 3);
        // A partial job carries no error of its own. Only when all actions failed does the job
        // have one, and it must contain the action's "encoder broke".
        EXPECT_EQ(done.error.empty(), row.status != JobStatus::Failed) << done.error;
        EXPECT_EQ(done.error.find("encoder broke") != std::string::npos, row.status == JobStatus::Failed) << done.error;
        EXPECT_EQ(done.actions[0].video.empty(), !row.outcomes[0]);
        auto user = m_store->find_user("web-demo-user");
        ASSERT_TRUE(user) << user.error();
        // One rendered action is enough to make the pet current and give it a pack. In the last
        // row nothing rendered, so pet-2 does not become current.
        EXPECT_EQ(user->has_value() && (*user)->current_pet_id == pet, row.becomes_current);
        auto found = m_store->find_pet(pet);
        ASSERT_TRUE(found && found->has_value());
        EXPECT_EQ((*found)->pack.has_value(), row.becomes_current);
    }
}

TEST_P(EngineTest, ActionsAreClaimedOneAtATimeInJobOrder)
{
    add("first", { "idle", "walk" });
    add("second", { "idle" }, "pet-2");
    std::vector<std::pair<std::string, std::string>> order;
    // None of the claimed actions is finished in between: "walk" is handed out while "idle" still
    // runs, so a job's actions may overlap.
    for (int i = 0; i < 3; ++i) {
        auto action = claim(*m_store);
        order.emplace_back(action.job_id, action.key);
    }
    EXPECT_EQ(order, (std::vector<std::pair<std::string, std::string>> { { "first", "idle" }, { "first", "walk" }, { "second", "idle" } }));
    // An empty queue is a successful answer with nothing in it, not an error.
    auto none = m_store->claim_action(2000, 9000);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none->has_value());
    auto depth = m_store->queue_depth();
    ASSERT_TRUE(depth) << depth.error();
    EXPECT_EQ(depth->running_actions, 3);
    EXPECT_EQ(depth->queued_actions, 0);
}

TEST_P(EngineTest, TheQueueDepthCountsWaitingJobsAndActions)
{
    add("a", { "idle", "walk" });
    add("b", { "idle", "walk", "run" }, "pet-2");
    // Takes "idle" of "a", which leaves one action there and three in "b", four in all. Job "a" no
    // longer counts as waiting although "walk" is still queued.
    static_cast<void>(claim(*m_store));
    auto depth = m_store->queue_depth();
    ASSERT_TRUE(depth) << depth.error();
    EXPECT_EQ(depth->waiting_jobs, 1); // "a" has started
    EXPECT_EQ(depth->queued_actions, 4);
    EXPECT_EQ(depth->running_actions, 1);
}

TEST_P(EngineTest, AFullQueueRefusesNewJobs)
{
    // The limit passed below is 2 and counts waiting jobs. Just the id changes between the calls;
    // pet, run and user may repeat.
    NewJob job { "a", "pet", "run", "user", "Mochi", "basic", "cand.png", { "idle" }, 1 };
    ASSERT_EQ(*m_store->add_job(job, 2), AddJobResult::Added);
    job.id = "b";
    ASSERT_EQ(*m_store->add_job(job, 2), AddJobResult::Added);
    job.id = "c";
    EXPECT_EQ(*m_store->add_job(job, 2), AddJobResult::QueueFull);
    static_cast<void>(claim(*m_store)); // a job that has started no longer waits
    // The refused "c" left nothing behind, as the same id can be added now. One job is waiting at
    // this point, "b", so there is room under the limit of 2.
    EXPECT_EQ(*m_store->add_job(job, 2), AddJobResult::Added);
    EXPECT_FALSE(m_store->find_job("missing")->has_value());
}

TEST_P(EngineTest, ARenewedLeaseKeepsTheActionAndAnExpiredOneGoesBackToTheQueue)
{
    add("job", { "idle", "walk" });
    auto const idle = claim(*m_store, 2000, 9000);
    auto renewed = m_store->renew_lease("job", "idle", 20000);
    ASSERT_TRUE(renewed) << renewed.error();
    EXPECT_TRUE(*renewed);
    // Without the renewal the lease would have ended at 9000 and this call would have taken the
    // action back.
    EXPECT_EQ(*m_store->requeue_actions(10000), 0); // renewed past 10000
    EXPECT_EQ(*m_store->requeue_actions(30000), 1);
    EXPECT_EQ(job("job").actions[0].status, ActionStatus::Queued);
    EXPECT_FALSE(*m_store->renew_lease("job", "walk", 40000)); // never claimed
    // The returned action keeps its place in the job: "idle" is handed out again before "walk",
    // which has been free all along.
    auto const again = claim(*m_store, 30000, 40000);
    EXPECT_EQ(again.key, "idle");
    finish(*m_store, again, true);
    EXPECT_EQ(job("job").completed, 1);
}

TEST_P(EngineTest, WhatWasRenderedSurvivesAReopenMidJob)
{
    add("job", { "idle", "walk", "run" });
    finish(*m_store, claim(*m_store), true);
    static_cast<void>(claim(*m_store)); // "walk" was running when the process died
    // The new store is opened before the assignment closes the old one, so for a moment both are
    // on the same data.
    m_store = open();
    ASSERT_TRUE(m_store);
    // With the largest possible time every lease counts as ended, so whatever was still running
    // goes back to the queue. That is "walk" alone: "idle" is finished and "run" was not claimed.
    auto requeued = m_store->requeue_actions(std::numeric_limits<Millis>::max());
    ASSERT_TRUE(requeued) << requeued.error();
    EXPECT_EQ(*requeued, 1);
    auto const after = job("job");
    EXPECT_EQ(after.actions[0].status, ActionStatus::Succeeded);
    EXPECT_EQ(after.actions[0].video, "idle.webm");
    EXPECT_EQ(after.actions[0].sheet, "idle-frames.png");
    EXPECT_EQ(after.actions[0].sheet_layout, R"({"count":48})");
    EXPECT_EQ(after.actions[1].status, ActionStatus::Queued);
    EXPECT_EQ(after.actions[1].sheet, "");
    auto const walk = claim(*m_store);
    EXPECT_EQ(walk.key, "walk");
    finish(*m_store, walk, true);
    finish(*m_store, claim(*m_store), true);
    EXPECT_EQ(job("job").status, JobStatus::Succeeded);
}

TEST_P(EngineTest, OpeningAgainAndTogetherAppliesTheSchemaOnce)
{
    add("job", { "idle" });
    // Sized before the threads start, so each thread writes to a slot of its own that does not
    // move. The slots are read after the joins.
    std::vector<std::unique_ptr<Store>> opened(4);
    std::vector<std::thread> openers;
    for (auto& store : opened)
        openers.emplace_back([&] { store = open(); });
    for (auto& opener : openers)
        opener.join();
    for (auto& store : opened) {
        ASSERT_TRUE(store);
        auto found = store->find_job("job");
        ASSERT_TRUE(found && found->has_value());
        EXPECT_EQ((*found)->total, 1);
    }
    if (GetParam() == Engine::Postgres) {
        // Asks the database directly: one row for each migration, and the last one's version as
        // the highest. A migration recorded twice would make the count larger than the list.
        PGconn* connection = PQconnectdb(m_address.c_str());
        PGresult* result = PQexec(connection, "SELECT count(*), max(version) FROM schema_migrations");
        ASSERT_EQ(PQresultStatus(result), PGRES_TUPLES_OK) << PQerrorMessage(connection);
        EXPECT_EQ(PQgetvalue(result, 0, 0), std::to_string(postgres_migrations().size()));
        EXPECT_EQ(PQgetvalue(result, 0, 1), std::to_string(postgres_migrations().back().version));
        PQclear(result);
        PQfinish(connection);
    }
}

// Several workers in two processes claim, renew and finish at once, while a reader polls:
// every action is claimed once, and no poll sees counts that disagree with the actions.
TEST_P(EngineTest, AnOutcomeForAnActionNoLongerRunningIsIgnored)
{
    add("job", { "idle" });
    // The lease lasts until 9000, so at 10000 the action returns to the queue while its worker
    // still holds this copy. The late success must then change nothing: the action stays queued
    // and the job counts no completed one.
    auto const action = claim(*m_store);
    auto requeued = m_store->requeue_actions(10000);
    ASSERT_TRUE(requeued) << requeued.error();
    ASSERT_EQ(*requeued, 1); // its lease (9000) ran out
    finish(*m_store, action, true);
    EXPECT_EQ(job("job").actions[0].status, ActionStatus::Queued);
    EXPECT_EQ(job("job").completed, 0);
}

TEST_P(EngineTest, PetsAreListedNewestFirstAndCandidatesFoundByPicture)
{
    // The older pet is added first, so plain insertion order would give the opposite of what is
    // expected.
    add("a", { "idle" }, "older", 1000);
    add("b", { "idle" }, "newer", 2000);
    auto pets = m_store->pets_of_user("web-demo-user");
    ASSERT_TRUE(pets) << pets.error();
    ASSERT_EQ(pets->size(), 2u);
    EXPECT_EQ((*pets)[0].id, "newer");
    EXPECT_EQ((*pets)[1].id, "older");
    EXPECT_TRUE(m_store->pets_of_user("someone-else")->empty());

    // The picture's name is the key for looking a candidate up. The preview's name finds nothing,
    // which is an empty answer and not an error.
    CandidateRecord const candidates[] { { "aa.png", "ab.png", "sticker", "Sticker", "web-1", 5 } };
    ASSERT_TRUE(m_store->add_candidates(candidates));
    auto found = m_store->find_candidate("aa.png");
    ASSERT_TRUE(found && found->has_value());
    EXPECT_EQ((*found)->preview, "ab.png");
    EXPECT_FALSE(m_store->find_candidate("ab.png")->has_value());
}

TEST_P(EngineTest, ConcurrentWorkersClaimEveryActionOnceAndPollsSeeConsistentCounts)
{
    // Stands for the second process; the workers are divided between the two handles.
    auto other = open();
    ASSERT_TRUE(other);
    std::vector<std::string> const keys { "idle", "walk", "run", "jump", "happy", "click" };
    for (int i = 0; i < 4; ++i)
        add("job-" + std::to_string(i), keys, "pet-" + std::to_string(i));

    std::mutex lock;
    // A multiset keeps repeats, so an action claimed twice would push its size past 24. The set at
    // the end shows that the 24 entries are different ones: 4 jobs of 6 actions.
    std::multiset<std::string> claimed;
    std::atomic<int> errors { 0 };
    std::atomic<bool> done { false };
    auto worker = [&](Store& store) {
        for (;;) {
            auto action = store.claim_action(2000, 90000);
            if (!action) {
                ADD_FAILURE() << "claim: " << action.error();
                ++errors;
                continue;
            }
            // Nothing is put back into the queue in this test, so once it is empty this worker has
            // no more to do, even if others are still finishing.
            if (!action->has_value())
                return;
            {
                std::lock_guard guard(lock);
                claimed.insert((*action)->job_id + "/" + (*action)->key);
            }
            // The worker holds the action at this point, so both an error and a plain false count
            // as a failure.
            if (auto renewed = store.renew_lease((*action)->job_id, (*action)->key, 95000); !renewed || !*renewed)
                ++errors;
            if (auto finished = store.finish_action((*action)->job_id, (*action)->key, outcome((*action)->key, true), 3000); !finished) {
                ADD_FAILURE() << "finish: " << finished.error();
                ++errors;
            }
        }
    };
    std::atomic<int> inconsistent { 0 };
    std::thread reader([&] {
        while (!done) {
            for (int i = 0; i < 4; ++i) {
                // The job's counter and its actions have to come from the same moment. If they
                // were read separately, an outcome recorded in between would show, say, three
                // succeeded actions beside a count of two.
                auto found = m_store->find_job("job-" + std::to_string(i));
                if (!found || !found->has_value())
                    continue;
                int succeeded = 0;
                for (auto const& action : (*found)->actions)
                    succeeded += action.status == ActionStatus::Succeeded;
                if (succeeded != (*found)->completed)
                    ++inconsistent;
            }
        }
    });
    std::vector<std::thread> workers;
    // Odd workers use the second handle and even ones the first, three on each. std::ref is needed
    // because std::thread would otherwise try to copy the store.
    for (int i = 0; i < 6; ++i)
        workers.emplace_back(worker, std::ref(i % 2 ? *other : *m_store));
    for (auto& thread : workers)
        thread.join();
    // Set after the workers have ended, so polling spans the whole run, and before the join, as
    // the reader's loop has no other way out.
    done = true;
    reader.join();

    EXPECT_EQ(errors, 0);
    EXPECT_EQ(inconsistent, 0);
    EXPECT_EQ(claimed.size(), 24u);
    EXPECT_EQ(std::set<std::string>(claimed.begin(), claimed.end()).size(), 24u);
    for (int i = 0; i < 4; ++i) {
        auto const finished = job("job-" + std::to_string(i));
        EXPECT_EQ(finished.status, JobStatus::Succeeded);
        EXPECT_EQ(finished.completed, 6);
    }
}

// A media folder beside the store, whose files can be made as old as a test needs.
class MediaFixture {
public:
    // Empties the folder before preparing it, so files from an earlier run cannot change what a
    // sweep counts. The destructor removes it again.
    explicit MediaFixture(std::string const& name)
        : m_media(std::filesystem::temp_directory_path() / (name + "_media"))
    {
        std::filesystem::remove_all(m_media.root());
        EXPECT_TRUE(m_media.prepare());
    }
    ~MediaFixture() { std::filesystem::remove_all(m_media.root()); }

    // A media file with its own bytes, last written `age` ago.
    std::string file(std::string const& seed, std::string_view extension, std::chrono::hours age)
    {
        // The bytes follow from the seed, so different seeds give different contents, and a test
        // that writes "media " and the same seed offers the same file again.
        std::string const bytes = "media " + seed;
        auto name = m_media.put(std::span(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size()), extension);
        EXPECT_TRUE(name) << name.error();
        // The file's last write time is what makes it old for the sweep, so it is set back after
        // the file has been stored.
        std::filesystem::last_write_time(m_media.root() / *name, std::filesystem::file_time_type::clock::now() - age);
        return *name;
    }
    bool has(std::string const& name) const { return std::filesystem::exists(m_media.root() / name); }
    MediaFolder& folder() { return m_media; }

private:
    MediaFolder m_media;
};

TEST_P(EngineTest, TheSweepRemovesOnlyOldCandidatesAndMediaThatNothingUses)
{
    using namespace std::chrono;
    // The engine is part of the folder's name so that the two rows of this test do not share
    // files.
    MediaFixture media(std::string("zub_") + std::to_string(::getpid()) + "_sweep_" + (GetParam() == Engine::Sqlite ? "sqlite" : "postgres"));
    auto const retention = days(7);
    // Ten days against a retention of seven: old enough to go unless something uses it. The
    // one-hour candidate is well inside.
    auto const old = hours(24 * 10);
    // Candidates carry their age as milliseconds since 1970 and files as their write time, so the
    // test sets both.
    auto const now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    auto const long_ago = now - duration_cast<milliseconds>(old).count();

    struct Candidate {
        char const* name;
        Millis created_at;
        std::chrono::hours age;
        bool kept;
        std::string picture {};
        std::string preview {};
    };
    // Each row has a different reason to stay or go. The last three are kept by a pet's pack, by a
    // running job and by youth alone or with a queued job; the tests below refer to them by index.
    std::vector<Candidate> candidates {
        { "old and unused", long_ago, old, false },
        { "made into a pet with a pack", long_ago, old, true },
        { "a running job's picture", long_ago, old, true },
        { "young", now, hours(1), true },
    };
    std::vector<CandidateRecord> records;
    for (auto& candidate : candidates) {
        candidate.picture = media.file(std::string(candidate.name) + " picture", "png", candidate.age);
        candidate.preview = media.file(std::string(candidate.name) + " preview", "png", candidate.age);
        records.push_back({ candidate.picture, candidate.preview, "sticker", "Sticker", "web-1", candidate.created_at });
    }
    ASSERT_TRUE(m_store->add_candidates(records));

    auto queue = [&](std::string const& id, std::string const& pet, std::string const& picture) {
        // The jobs are dated long ago as well, so it is their use of a picture that protects it
        // and not their own age.
        NewJob job { id, pet, "run-" + id, "web-demo-user", "Mochi", "standard", picture, { "idle" }, long_ago };
        auto added = m_store->add_job(job, 64);
        ASSERT_TRUE(added) << added.error();
    };
    // A pet with a finished pack whose clip files are old too.
    queue("pack", "pet-pack", candidates[1].picture);
    auto const video = media.file("pack clip", "webm", old);
    auto const poster = media.file("pack poster", "png", old);
    auto const sheet = media.file("pack frame sheet", "png", old);
    auto const packed = claim(*m_store);
    ASSERT_TRUE(m_store->finish_action(packed.job_id, packed.key, { true, video, poster, 2000, "", sheet, "{}" }, 3000));
    // A job still rendering, whose pet has since been given another picture.
    queue("running", "pet-run", candidates[2].picture);
    // Claimed before the next job is added, so that this job is the one running. The next job then
    // moves the pet to another picture, which leaves the running job as the one user of
    // candidates[2].
    static_cast<void>(claim(*m_store));
    queue("next", "pet-run", candidates[3].picture);

    // Neither file is recorded in the store. The first is old and must go; the second is young and
    // must stay, because a render's files exist before its outcome is recorded.
    auto const abandoned = media.file("an upload nobody cut", "png", old);
    auto const being_written = media.file("a render just stored", "webm", hours(0));

    auto swept = sweep_unused_media(*m_store, media.folder(), retention);
    ASSERT_TRUE(swept) << swept.error();
    EXPECT_EQ(swept->candidates, 1);
    // The picture and preview of the unused candidate, and the abandoned upload.
    EXPECT_EQ(swept->files, 3);
    for (auto const& candidate : candidates) {
        SCOPED_TRACE(candidate.name);
        auto found = m_store->find_candidate(candidate.picture);
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(found->has_value(), candidate.kept);
        EXPECT_EQ(media.has(candidate.picture), candidate.kept);
        EXPECT_EQ(media.has(candidate.preview), candidate.kept);
    }
    EXPECT_TRUE(media.has(video));
    EXPECT_TRUE(media.has(poster));
    EXPECT_TRUE(media.has(sheet));
    EXPECT_FALSE(media.has(abandoned));
    EXPECT_TRUE(media.has(being_written));

    // Offering a swept-to-be file again makes it young: the next sweep keeps it.
    auto const offered_again = media.file("offered again", "png", old);
    std::string const bytes = "media offered again";
    // The same bytes and extension lead to the same file, and storing it again renews its write
    // time. Otherwise it would be as old and unused as the abandoned upload that the first sweep
    // removed.
    ASSERT_TRUE(media.folder().put(std::span(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size()), "png"));
    auto again = sweep_unused_media(*m_store, media.folder(), retention);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->candidates, 0);
    EXPECT_EQ(again->files, 0);
    EXPECT_TRUE(media.has(offered_again));
}

// Runs each EngineTest case once for each engine.
INSTANTIATE_TEST_SUITE_P(Engines, EngineTest, testing::Values(Engine::Sqlite, Engine::Postgres), engine_name);

// What only a store shared by several processes does.
class SharedEngineTest : public EngineTest { };

// A process stopped renewing (it died): another takes the action back once the lease ends, and
// the old holder can neither renew nor record it any more, so it is recorded once.
TEST_P(SharedEngineTest, AnExpiredLeasePassesToAnotherProcessAndOnlyTheNewHolderRecordsIt)
{
    auto other = open();
    ASSERT_TRUE(other);
    add("job", { "idle", "walk" });
    // The lease ends at 5000. At 3000 the other handle must therefore get "walk", and at 6000 it
    // gets "idle", as "walk" is held until 8000. No call to requeue_actions is needed: claiming
    // takes over an ended lease by itself.
    auto const first = claim(*m_store, 2000, 5000);
    EXPECT_EQ(first.key, "idle");
    EXPECT_EQ(claim(*other, 3000, 8000).key, "walk"); // still held: skipped, not waited for
    auto const taken = claim(*other, 6000, 16000); // the lease ran out at 5000
    EXPECT_EQ(taken.key, "idle");
    EXPECT_FALSE(*m_store->renew_lease("job", "idle", 20000));
    EXPECT_TRUE(*other->renew_lease("job", "idle", 20000));
    finish(*m_store, first, true); // ignored: no longer its holder
    // Running under the new holder. Had the late outcome been taken, the action would be finished
    // and the new holder's own result would come too late.
    EXPECT_EQ(job("job").actions[0].status, ActionStatus::Running);
    EXPECT_EQ(job("job").completed, 0);
    finish(*other, taken, true);
    EXPECT_EQ(job("job").actions[0].status, ActionStatus::Succeeded);
    EXPECT_EQ(job("job").completed, 1);
}

// The database dropped every connection (a restart, a network cut): calls fail with an error,
// then the store reconnects by itself.
TEST_P(SharedEngineTest, TheStoreReconnectsAfterItsConnectionsAreCut)
{
    add("job", { "idle" });
    ASSERT_TRUE(m_store->find_job("job"));
    // Limited to this test's database, and leaves out the connection that runs the statement,
    // which would otherwise cut itself off before answering.
    ASSERT_TRUE(administer(m_admin, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + m_database + "' AND pid <> pg_backend_pid()"));
    int failures = 0;
    bool answered = false;
    // The store may hold several connections, each of which can fail once before it is replaced,
    // so the test keeps asking up to 20 times and stops at the first answer.
    for (int i = 0; i < 20 && !answered; ++i) {
        auto found = m_store->find_job("job");
        answered = found && found->has_value();
        // Counts errors alone; a job reported as missing would not raise this number but would
        // leave `answered` false.
        failures += !found;
    }
    EXPECT_TRUE(answered);
    EXPECT_LE(failures, 8); // at most one per pooled connection
    EXPECT_TRUE(m_store->is_shared());
}

// Cases written for EngineTest are not repeated here: a TEST_P case belongs to the suite it names,
// even when another fixture derives from that suite's.
INSTANTIATE_TEST_SUITE_P(Engines, SharedEngineTest, testing::Values(Engine::Postgres), engine_name);

TEST(StoreAddress, PicksTheEngineByItsScheme)
{
    EXPECT_TRUE(is_postgres_address("postgresql://zub@db.example/pets"));
    EXPECT_TRUE(is_postgres_address("postgres://db.example"));
    EXPECT_FALSE(is_postgres_address("mysql://db.example"));
    // An empty address is how the fixture asks for SQLite, so it must not count as PostgreSQL.
    EXPECT_FALSE(is_postgres_address(""));
    // An address with another scheme is refused instead of falling back to SQLite in the given
    // folder, and the error names a scheme that works.
    auto refused = open_store("sqlite:///tmp/x", "/tmp");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("postgresql://"), std::string::npos);
}

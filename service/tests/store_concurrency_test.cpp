// Readers and writers on one SQLite store at once, as the HTTP threads and the workers use
// it. Built a second time under ThreadSanitizer (scripts/test.sh), where a connection shared by
// two threads shows as a race; here, in the plain build, as a crash or a wrong answer.

#include "store/store.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace zub::store;

namespace {

constexpr int readers = 8;
// Each job has two actions, so the renderer has 80 to finish.
constexpr int jobs_per_writer = 40;
constexpr char const* user = "web-demo-user";

// The process id keeps test programs running side by side apart. The constructor clears the folder
// first, in case an earlier process with the same id left one behind.
struct Folder {
    std::filesystem::path path = std::filesystem::temp_directory_path() / ("zub-store-concurrency-" + std::to_string(::getpid()));
    Folder()
    {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~Folder() { std::filesystem::remove_all(path); }
};

// What a reader may see of a job at any moment: counts that agree with its actions.
void expect_consistent(JobRecord const& job)
{
    // Recounts the tallies from the actions themselves, so a record put together from two moments
    // shows up: an action already succeeded beside a completed count of 0 fails.
    int succeeded = 0;
    int failed = 0;
    for (auto const& action : job.actions) {
        succeeded += action.status == ActionStatus::Succeeded;
        failed += action.status == ActionStatus::Failed;
    }
    EXPECT_EQ(static_cast<int>(job.actions.size()), job.total) << job.id;
    EXPECT_EQ(job.completed, succeeded) << job.id;
    EXPECT_EQ(job.failed, failed) << job.id;
    if (job.status == JobStatus::Succeeded) {
        EXPECT_EQ(succeeded, job.total) << job.id;
    }
}

}

TEST(StoreConcurrency, EightReadersAndTwoWritersSeeConsistentRecords)
{
    // Declared before the store, so it is destroyed after it and the files are removed only once
    // the store is gone.
    Folder folder;
    auto opened = open_store("", folder.path);
    ASSERT_TRUE(opened) << opened.error();
    auto& store = **opened;
    // Added before any thread starts, so readers may demand to find it at every moment.
    CandidateRecord const candidate { "cand.png", "cand-preview.png", "sticker", "Sticker", "web-1", 1 };
    ASSERT_TRUE(store.add_candidates(std::span(&candidate, 1)));

    std::atomic<bool> writing { true };
    std::atomic<int> reads { 0 };
    // One writer queues jobs, the other renders them: claims and finishes every action.
    std::thread queuer([&] {
        for (int n = 0; n < jobs_per_writer; ++n) {
            // Forty jobs over five pets: pet-0 gets job-0, job-5, job-10 and so on, so later jobs
            // keep changing pets that readers are looking at.
            NewJob job { "job-" + std::to_string(n), "pet-" + std::to_string(n % 5), "run", user, "Mochi", "basic", "cand.png", { "idle", "walk" }, 1000 + n };
            // The limit of 1000 is far above 40 jobs, so anything but Added is a failure.
            auto added = store.add_job(job, 1000);
            EXPECT_TRUE(added && *added == AddJobResult::Added);
        }
    });
    std::thread renderer([&] {
        int finished = 0;
        while (finished < jobs_per_writer * 2) {
            auto claimed = store.claim_action(2000, 9000);
            ASSERT_TRUE(claimed) << claimed.error();
            // An empty claim is no error here: the queuer has not got that far yet, so let it run
            // and ask again.
            if (!claimed->has_value()) {
                std::this_thread::yield();
                continue;
            }
            auto const& action = **claimed;
            // Each idle succeeds and each walk fails, which fixes the final status checked at the
            // end.
            bool const ok = action.key == "idle";
            ASSERT_TRUE(store.finish_action(action.job_id, action.key, { ok, ok ? "v.webm" : "", ok ? "p.png" : "", 1000, ok ? "" : "broke" }, 3000));
            ++finished;
        }
    });

    std::vector<std::thread> reading;
    for (int r = 0; r < readers; ++r) {
        // A failed ASSERT inside this lambda ends only that reader; the other threads carry on.
        reading.emplace_back([&, r] {
            while (writing) {
                auto const n = std::to_string(reads % jobs_per_writer);
                // The shared counter and the reader's own number spread the threads over the six
                // queries: count 10 in reader 3 gives 13 % 6 = 1, the queue depth. Other readers
                // may move the counter between this line and the one above, so n is just some job.
                switch ((reads++ + r) % 6) {
                case 0: {
                    auto found = store.find_candidate("cand.png");
                    ASSERT_TRUE(found && found->has_value());
                    EXPECT_EQ((*found)->label, "Sticker");
                    break;
                }
                case 1: {
                    auto depth = store.queue_depth();
                    ASSERT_TRUE(depth) << depth.error();
                    EXPECT_GE(depth->queued_actions, 0);
                    break;
                }
                case 2: {
                    auto found = store.find_user(user);
                    ASSERT_TRUE(found) << found.error();
                    // No user yet is a valid early answer, but a user that is there must already
                    // have a current pet.
                    if (found->has_value()) {
                        EXPECT_TRUE((*found)->current_pet_id.has_value());
                    }
                    break;
                }
                case 3: {
                    auto pets = store.pets_of_user(user);
                    ASSERT_TRUE(pets) << pets.error();
                    // Only five pet ids are in use, however many jobs there are.
                    EXPECT_LE(pets->size(), 5u);
                    break;
                }
                case 4: {
                    auto pet = store.find_pet("pet-" + std::to_string(reads % 5));
                    ASSERT_TRUE(pet) << pet.error();
                    // The pet may not exist yet, or may have no pack so far; only a pack that is
                    // there is checked.
                    if (pet->has_value() && (*pet)->pack)
                        expect_consistent(*(*pet)->pack);
                    break;
                }
                default: {
                    auto job = store.find_job("job-" + n);
                    ASSERT_TRUE(job) << job.error();
                    // The job may not have been queued yet, so finding nothing is accepted.
                    if (job->has_value())
                        expect_consistent(**job);
                }
                }
            }
        });
    }
    // Both writers must be done before the flag drops, so that readers overlap with all of the
    // writing; the readers are joined last because they loop until they see it.
    queuer.join();
    renderer.join();
    writing = false;
    for (auto& thread : reading)
        thread.join();
    // Guards against a run in which the readers hardly read: with eight readers, at least nine
    // reads are needed.
    EXPECT_GT(reads.load(), readers);

    // Every job ended partial: its idle rendered, its walk failed.
    for (int n = 0; n < jobs_per_writer; ++n) {
        auto job = store.find_job("job-" + std::to_string(n));
        ASSERT_TRUE(job && job->has_value());
        EXPECT_EQ((*job)->status, JobStatus::Partial);
    }
}

/*
 * Drives a SaveQueue, and the save_pet_state command on top of it, against a disk that holds each
 * write until the test permits it. Records are told apart by their mood, which the disk logs and
 * which labels the replies. A test submits a record, waits until its write has started, submits
 * more while that write is held, then hands out permits and looks at what was written and
 * answered. This order fixes which saves are still waiting, whatever the threads' timing. The
 * permits must cover the expected writes, since a write without one blocks for good.
 */
#include "commands.h"
#include "fake_window_host.h"
#include "save_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

using namespace zub;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

// The mood serves as the record's identity in the logs, and a negative one makes SlowDisk fail the
// write.
SavedPetState record(int32_t mood)
{
    return { "Bo", "idle", 1, 2, mood, 8, std::nullopt, 5 };
}

// A disk that writes only when the test lets it: each write waits for a permit.
class SlowDisk {
public:
    // Logs the start before waiting and the write after it, so a test can act in between, while
    // the record is taken but not yet written.
    Status write(SavedPetState const& state)
    {
        std::unique_lock lock(m_mutex);
        m_started.push_back(state.mood);
        m_changed.notify_all();
        // Waiting releases the mutex, so allow can get in. Permits given ahead of time count too,
        // and because tests and writes wait on the same condition variable, each change notifies
        // all.
        m_changed.wait(lock, [this] { return m_permits > 0; });
        --m_permits;
        m_written.push_back(state.mood);
        // A failing write has used its permit and stands in the written log like a good one.
        if (state.mood < 0)
            return Error { "No space left on device" };
        return Done {};
    }
    void allow(int writes)
    {
        std::lock_guard lock(m_mutex);
        m_permits += writes;
        m_changed.notify_all();
    }
    // Counts the starts since the disk was made, finished ones included: 2 means that the second
    // write has begun.
    void wait_until_started(size_t count)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_started.size() >= count; });
    }
    std::vector<int32_t> written()
    {
        std::lock_guard lock(m_mutex);
        return m_written;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_permits { 0 };
    std::vector<int32_t> m_started;
    std::vector<int32_t> m_written;
};

// Replies in the order they come, each with the mood of the save it answered.
struct Replies {
    std::mutex mutex;
    std::vector<std::pair<int32_t, std::string>> got;
    // The callback keeps a pointer to this object, so Replies must outlive the queue; the tests
    // declare it first for that reason.
    SaveQueue::Done for_save(int32_t mood)
    {
        return [this, mood](Status const& status) {
            std::lock_guard lock(mutex);
            got.emplace_back(mood, status ? "ok" : status.error());
        };
    }
};

TEST(SaveQueue, WritesInOrderAndANewerWaitingSaveReplacesAnOlderOne)
{
    SlowDisk disk;
    Replies replies;
    {
        SaveQueue queue([&](SavedPetState const& s) { return disk.write(s); });
        queue.submit(record(1), replies.for_save(1));
        disk.wait_until_started(1); // the first is being written: it stays as it is
        queue.submit(record(2), replies.for_save(2));
        queue.submit(record(3), replies.for_save(3)); // replaces 2, which has not started
        queue.submit(record(4), replies.for_save(4)); // replaces 3
        disk.allow(1);
        // Once 4 has started, 5 can no longer replace it and gets a write of its own, which makes
        // three permits for the writes 1, 4 and 5.
        disk.wait_until_started(2);
        queue.submit(record(5), replies.for_save(5));
        disk.allow(2);
        queue.wait_until_idle();
        EXPECT_EQ(disk.written(), (std::vector<int32_t> { 1, 4, 5 }));
    }
    // Five replies come from three writes: 2 and 3 are answered by the write of 4, which took
    // their place.
    std::vector<std::pair<int32_t, std::string>> const expected { { 1, "ok" }, { 2, "ok" }, { 3, "ok" }, { 4, "ok" }, { 5, "ok" } };
    EXPECT_EQ(replies.got, expected) << "every caller hears, in the order asked";
}

// A bad save among the waiting ones is answered with its own error; the good ones still
// get the newest good record written.
TEST(SaveQueue, RefusedRecordAmongWaitingSavesAnswersOnlyItsCaller)
{
    SlowDisk disk;
    Replies replies;
    SaveQueue queue([&](SavedPetState const& s) { return disk.write(s); });
    queue.submit(record(1), replies.for_save(1));
    disk.wait_until_started(1);
    queue.submit(record(2), replies.for_save(2));
    queue.submit([]() -> Expected<SavedPetState> { return Error { "type must be integer" }; }, replies.for_save(0));
    // Two permits are enough, for 1 and 2, because the refused record never becomes a write.
    disk.allow(2);
    queue.wait_until_idle();
    EXPECT_EQ(disk.written(), (std::vector<int32_t> { 1, 2 }));
    std::vector<std::pair<int32_t, std::string>> const expected { { 1, "ok" }, { 2, "ok" }, { 0, "type must be integer" } };
    EXPECT_EQ(replies.got, expected);
}

TEST(SaveQueue, FailureReachesEveryCallerOfThatSave)
{
    SlowDisk disk;
    Replies replies;
    SaveQueue queue([&](SavedPetState const& s) { return disk.write(s); });
    queue.submit(record(1), replies.for_save(1));
    disk.wait_until_started(1);
    queue.submit(record(2), replies.for_save(2));
    // Replaces the waiting 2, so the one failed write of -1 answers both callers.
    queue.submit(record(-1), replies.for_save(-1));
    disk.allow(2);
    queue.wait_until_idle();
    std::vector<std::pair<int32_t, std::string>> const expected { { 1, "ok" }, { 2, "No space left on device" }, { -1, "No space left on device" } };
    EXPECT_EQ(replies.got, expected);
}

TEST(SaveQueue, EndingTheProgramWaitsForTheLastSave)
{
    SlowDisk disk;
    auto queue = std::make_unique<SaveQueue>([&](SavedPetState const& s) { return disk.write(s); });
    queue->submit(record(1), [](Status const&) {});
    disk.wait_until_started(1);
    queue->submit(record(2), [](Status const&) {});
    // Destroying the queue blocks until its saves are written, so it runs on another thread and
    // leaves this one free to give the permits.
    auto ended = std::async(std::launch::async, [&] { queue.reset(); });
    EXPECT_EQ(ended.wait_for(100ms), std::future_status::timeout) << "ended before the saves were written";
    disk.allow(2);
    ended.get();
    EXPECT_EQ(disk.written(), (std::vector<int32_t> { 1, 2 }));
}

// The command answers only once the queue has written the record; refused arguments
// are answered with their error and never reach the disk.
TEST(SaveCommand, AnswersWhenTheFileIsInPlace)
{
    SlowDisk disk;
    SaveQueue queue([&](SavedPetState const& s) { return disk.write(s); });
    zub::testing::FakeWindowHost host;
    std::promise<Expected<std::string>> answered;
    std::string const state = R"({"state":{"name":"Bo","mode":"idle","x":1,"y":2,"mood":7,"intimacy":8,"savedAt":5}})";
    answer_call("save_pet_state", state, host, queue, [&](Expected<std::string> result) { answered.set_value(std::move(result)); });
    auto reply = answered.get_future();
    disk.wait_until_started(1);
    EXPECT_EQ(reply.wait_for(50ms), std::future_status::timeout) << "answered before the write";
    disk.allow(1);
    auto const result = reply.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, "null");

    struct Case {
        char const* args;
        char const* error;
    };
    // The rows are a missing key, JSON that breaks off, and a mood of 7.5 where an integer is
    // needed.
    Case const refused[] = {
        { R"({})", "missing required key state" },
        { R"({"state":)", "malformed bridge message" },
        { R"({"state":{"name":"Bo","mode":"idle","x":1,"y":2,"mood":7.5,"intimacy":8,"savedAt":5}})", "invalid args `state` for command `save_pet_state`" },
    };
    for (auto const& c : refused) {
        SCOPED_TRACE(c.args);
        std::promise<Expected<std::string>> answered_refusal;
        answer_call("save_pet_state", c.args, host, queue, [&](Expected<std::string> result) { answered_refusal.set_value(std::move(result)); });
        // No permit is left by now, so a refused call that went to the disk would hang here
        // instead of passing.
        auto const got = answered_refusal.get_future().get();
        ASSERT_FALSE(got);
        EXPECT_NE(got.error().find(c.error), std::string::npos) << got.error();
    }
    queue.wait_until_idle();
    EXPECT_EQ(disk.written(), (std::vector<int32_t> { 7 }));
}

}

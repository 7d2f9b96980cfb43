// Turns at cutting: two run, eight wait, the next is turned away at once; a slow cut-out is
// answered for after its time limit while it keeps its turn.

#include "http/admission.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace zub::http;
using namespace std::chrono_literals;

TEST(Admission, TwoRunEightWaitTheRestAreTurnedAwayAtOnce)
{
    Turns turns(2, 8);
    auto first = turns.take();
    auto second = turns.take();
    ASSERT_TRUE(first && second);
    std::atomic<int> served { 0 };
    std::vector<std::thread> waiting;
    for (int i = 0; i < 8; ++i)
        waiting.emplace_back([&] {
            auto turn = turns.take();
            EXPECT_TRUE(turn);
            ++served;
        });
    for (int tries = 0; tries < 1000 && turns.waiting() < 8; ++tries)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(turns.waiting(), 8);
    // With all eight waiting, the next is refused without waiting.
    auto refused = turns.take();
    EXPECT_FALSE(refused);
    EXPECT_EQ(served.load(), 0);
    first.reset();
    second.reset();
    for (auto& thread : waiting)
        thread.join();
    EXPECT_EQ(served.load(), 8);
}

namespace {

// The turn once the work holding it has ended (within five seconds).
bool take_when_free(Turns& turns)
{
    for (int tries = 0; tries < 500; ++tries) {
        if (turns.take())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

}

TEST(Admission, ASlowCutOutIsAnsweredForAndKeepsItsTurnUntilItEnds)
{
    Turns turns(1, 0);
    std::atomic<bool> release { false };
    auto result = finish_within<int>(50ms, turns.take(), [&] {
        while (!release)
            std::this_thread::sleep_for(5ms);
        return 1;
    });
    EXPECT_FALSE(result);
    EXPECT_FALSE(turns.take()); // the abandoned work still holds the only turn
    release = true;
    EXPECT_TRUE(take_when_free(turns));
    EXPECT_EQ(finish_within<int>(5s, turns.take(), [] { return 7; }), 7);
    // The work's thread gives its turn back after its answer: the Turns must outlive it.
    EXPECT_TRUE(take_when_free(turns));
}

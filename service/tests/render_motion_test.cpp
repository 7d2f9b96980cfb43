// The motion table's own rules, and the requests render_action refuses.

#include "render/motion.h"
#include "render/render.h"
#include "render_test_support.h"

#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace zub::render {
namespace {

using testing::decode_clip;
using testing::drawn_pet;
using testing::ScratchFolder;

// Collecting the keys in a set makes the comparison independent of the table's order, but it also
// hides repeats.
TEST(MotionTable, HasOneMotionForEveryActionKey)
{
    std::set<std::string_view> keys;
    for (Motion const& motion : motions())
        keys.insert(motion.key);
    std::set<std::string_view> const expected { "idle", "walk", "run", "jump", "happy", "click", "sleep", "look", "rest", "stretch", "eat", "shake" };
    EXPECT_EQ(keys, expected);
    // Catches a key used twice: 13 motions sharing 12 distinct keys would still match the set
    // above, and only the count differs.
    EXPECT_EQ(motions().size(), expected.size());
    EXPECT_FALSE(has_motion("chase"));
    EXPECT_FALSE(has_motion(""));
    EXPECT_FALSE(has_motion("Idle"));
}

// Every track must come back to where it began, or the loop jumps at its seam.
TEST(MotionTable, EveryTrackLoopsBackToItsStart)
{
    for (Motion const& motion : motions()) {
        SCOPED_TRACE(std::string(motion.key));
        // Cross-multiplied in integers, so no rounding can hide a fraction of a frame: 1500 ms at
        // 24 fps needs exactly 36 frames (36000 on both sides), while 1510 ms gives 36240, which
        // no whole count matches.
        EXPECT_EQ(frame_count(motion) * 1000, motion.duration_ms * motion.fps) << "a whole number of frames";
        std::set<Channel> channels;
        for (Track const& track : motion.tracks) {
            SCOPED_TRACE(static_cast<int>(track.channel));
            EXPECT_TRUE(channels.insert(track.channel).second) << "one track per channel";
            // An assertion, since the checks below read the first and last key frame, which an
            // empty track does not have.
            ASSERT_GE(track.keys.size(), 2u);
            EXPECT_GE(track.cycles, 1);
            EXPECT_EQ(track.keys.front().at, 0.0);
            EXPECT_EQ(track.keys.back().at, 1.0);
            EXPECT_EQ(track.keys.front().value, track.keys.back().value);
            // Equal times are allowed, so a track may hold two key frames at one moment; only
            // going backwards fails.
            for (std::size_t index = 1; index < track.keys.size(); ++index)
                EXPECT_LE(track.keys[index - 1].at, track.keys[index].at);
            // The key frames agree by now; this checks the sampled curve too, just short of the
            // clip's end.
            EXPECT_NEAR(sample(track, 0.0), sample(track, 1.0 - 1e-9), 1e-6);
        }
        // A mark jumps back to its place at the end of its cycle, where it must be invisible.
        for (Mark const& mark : motion.marks) {
            EXPECT_NEAR(mark_at(mark, 0.0).opacity, mark_at(mark, 1.0 - 1e-9).opacity, 1e-6);
            // The clip time at which the mark first completes a cycle, where time * cycles + phase
            // reaches 1. With phase 0.25 and 2 cycles it is 0.375, as 0.375 * 2 + 0.25 = 1. The
            // opacity is checked just before and just after it, because the jump lies between the
            // two.
            double const wrap = (1 - mark.phase) / mark.cycles;
            EXPECT_NEAR(mark_at(mark, wrap - 1e-9).opacity, 0.0, 1e-6);
            EXPECT_NEAR(mark_at(mark, wrap + 1e-9).opacity, 0.0, 1e-6);
        }
    }
}

TEST(MotionTable, SamplesKeyFramesExactlyAndEasesBetweenThem)
{
    // Runs twice per clip, so the key frame at 0.5 of a cycle falls at clip time 0.25.
    Track const track { Channel::translate_y, { { 0, 0 }, { 0.5, -1 }, { 1, 0 } }, 2 };
    EXPECT_DOUBLE_EQ(sample(track, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(sample(track, 0.25), -1.0); // two cycles over the clip
    EXPECT_NEAR(sample(track, 0.125), -0.5, 1e-9); // halfway, by symmetry of the easing
    // A straight line would be at -0.12 here; a value nearer 0 shows that the curve has covered
    // less ground so early.
    EXPECT_GT(sample(track, 0.03), -0.5 * 0.03 / 0.125); // eased: slow out of a key frame
}

// One bad request; the name becomes the suffix of the generated test's name.
struct Refusal {
    char const* name;
    cv::Mat picture;
    char const* key;
};

class RenderRefusal : public ::testing::TestWithParam<Refusal> { };

TEST_P(RenderRefusal, GivesAnErrorAndWritesNothing)
{
    ScratchFolder folder;
    auto const webm = folder.path() / "clip.webm";
    auto const poster = folder.path() / "poster.png";
    auto const result = render_action(GetParam().picture, GetParam().key, webm, poster);
    // Must stop here on success, as the error may be read only when there is no result.
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().empty());
    EXPECT_FALSE(std::filesystem::exists(webm));
    EXPECT_FALSE(std::filesystem::exists(poster));
}

// Each case spoils one input and keeps the other usable, so the refusal can be pinned on it. The
// fully clear picture is white under zero alpha, so its colour alone must not count as a pet.
INSTANTIATE_TEST_SUITE_P(Requests, RenderRefusal,
    ::testing::Values(Refusal { "UnknownKey", drawn_pet(), "dance" }, Refusal { "EmptyKey", drawn_pet(), "" },
        Refusal { "EmptyPicture", cv::Mat(), "idle" },
        Refusal { "FullyClearPicture", cv::Mat(300, 300, CV_8UC4, cv::Scalar(255, 255, 255, 0)), "idle" },
        Refusal { "PictureWithoutAlpha", cv::Mat(300, 300, CV_8UC3, cv::Scalar(0, 200, 255)), "idle" }),
    [](auto const& info) { return std::string(info.param.name); });

// An output that cannot be written is named in the error, and the other output is not left
// behind half made.
TEST(RenderFailure, NamesTheFileItCannotWriteAndLeavesNothing)
{
    struct Case {
        char const* webm;
        char const* poster;
    };
    // The "missing" folder is never created, so one output fails while the other could be written.
    // Both orders are tried, since either file may be the one left over.
    for (Case const& paths : { Case { "missing/clip.webm", "poster.png" }, Case { "clip.webm", "missing/poster.png" } }) {
        SCOPED_TRACE(paths.webm + std::string(" ") + paths.poster);
        ScratchFolder folder;
        auto const result = render_action(drawn_pet(), "walk", folder.path() / paths.webm, folder.path() / paths.poster);
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find("missing"), std::string::npos) << result.error();
        // Looks at the whole folder rather than the two names, so a leftover under any other name
        // fails as well.
        EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    }
}

TEST(RenderInParallel, TwoClipsAtOnceBothDecode)
{
    ScratchFolder folder;
    cv::Mat const pet = drawn_pet();
    char const* const keys[] = { "walk", "click" };
    std::string errors[2];
    std::thread workers[2];
    // The index is captured by value because the loop goes on changing it while the threads run.
    // Everything else is captured by reference and outlives them, thanks to the joins below.
    for (int index = 0; index < 2; ++index)
        workers[index] = std::thread([&, index] {
            auto const result = render_action(pet, keys[index], folder.path() / (std::string(keys[index]) + ".webm"),
                folder.path() / (std::string(keys[index]) + ".png"));
            // Each thread writes only its own slot, so no lock is needed; the main thread reads
            // the slots after joining.
            if (!result)
                errors[index] = result.error();
        });
    for (auto& worker : workers)
        worker.join();
    for (int index = 0; index < 2; ++index) {
        SCOPED_TRACE(keys[index]);
        EXPECT_EQ(errors[index], "");
        auto const clip = decode_clip(folder.path() / (std::string(keys[index]) + ".webm"));
        EXPECT_EQ(clip.error, "");
        EXPECT_FALSE(clip.frames.empty());
    }
}

}
}

// Every action's clip, decoded back with its alpha channel: size, timing, transparency, motion
// and a seamless loop.

#include "render/render.h"
#include "render_test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace zub::render {
namespace {

using testing::decode_clip;
using testing::DecodedClip;
using testing::drawn_pet;
using testing::ScratchFolder;

constexpr char const* action_keys[] = { "idle", "walk", "run", "jump", "happy", "click", "sleep", "look", "rest", "stretch", "eat", "shake" };

constexpr int corner = 12; // px: the corner squares that must stay fully clear

cv::Mat premultiplied(cv::Mat const& bgra)
{
    cv::Mat alpha;
    cv::Mat result;
    cv::extractChannel(bgra, alpha, 3);
    cv::Mat const planes[] = { alpha, alpha, alpha, cv::Mat(alpha.size(), CV_8UC1, cv::Scalar(255)) };
    cv::Mat weights;
    cv::merge(planes, 4, weights);
    cv::multiply(bgra, weights, result, 1.0 / 255);
    return result;
}

// The mean absolute difference of two frames, premultiplied (the colour under clear pixels
// does not count), over colour and alpha, so that both the silhouette and the marks count as
// motion.
double frame_difference(cv::Mat const& a, cv::Mat const& b)
{
    cv::Mat difference;
    cv::absdiff(premultiplied(a), premultiplied(b), difference);
    cv::Scalar const mean = cv::mean(difference);
    return (mean[0] + mean[1] + mean[2] + mean[3]) / 4;
}

bool corners_clear(cv::Mat const& bgra)
{
    int const far_x = bgra.cols - corner;
    int const far_y = bgra.rows - corner;
    for (cv::Point const origin : { cv::Point(0, 0), cv::Point(far_x, 0), cv::Point(0, far_y), cv::Point(far_x, far_y) }) {
        cv::Mat alpha;
        cv::extractChannel(bgra(cv::Rect(origin, cv::Size(corner, corner))), alpha, 3);
        if (cv::countNonZero(alpha) != 0)
            return false;
    }
    return true;
}

int opaque_pixels(cv::Mat const& bgra)
{
    cv::Mat alpha;
    cv::extractChannel(bgra, alpha, 3);
    return cv::countNonZero(alpha >= 250);
}

class ActionClip : public ::testing::TestWithParam<char const*> {
protected:
    static void SetUpTestSuite() { s_pet = drawn_pet(); }
    static void TearDownTestSuite() { s_pet.release(); }
    static cv::Mat s_pet;
};
cv::Mat ActionClip::s_pet;

TEST_P(ActionClip, DecodesAsATransparentSeamlessLoopOfTheRightShape)
{
    ScratchFolder folder;
    auto const webm = folder.path() / "clip.webm.part";
    auto const poster = folder.path() / "poster.png.part";
    ASSERT_TRUE(has_motion(GetParam()));
    auto const info = render_action(s_pet, GetParam(), webm, poster);
    ASSERT_TRUE(info) << info.error();

    EXPECT_EQ(info->width, info->height);
    EXPECT_LE(info->width, 512);
    EXPECT_EQ(info->width % 2, 0);
    EXPECT_GE(info->fps, 24);
    EXPECT_LE(info->fps, 30);
    EXPECT_GE(info->duration_ms, 1000);
    EXPECT_LE(info->duration_ms, 3000);
    EXPECT_EQ(info->frames * 1000, info->duration_ms * info->fps);

    DecodedClip const clip = decode_clip(webm);
    ASSERT_EQ(clip.error, "");
    EXPECT_EQ(clip.codec, "vp9");
    EXPECT_EQ(clip.alpha_mode, "1");
    EXPECT_NEAR(clip.fps, info->fps, 0.01);
    EXPECT_NEAR(clip.duration_s, info->duration_ms / 1000.0, 1.0 / info->fps + 0.001);
    ASSERT_EQ(static_cast<int>(clip.frames.size()), info->frames);

    double largest_step = 0;
    double farthest = 0;
    for (std::size_t index = 0; index < clip.frames.size(); ++index) {
        cv::Mat const& frame = clip.frames[index];
        ASSERT_EQ(frame.size(), cv::Size(info->width, info->height));
        EXPECT_TRUE(corners_clear(frame)) << "frame " << index;
        EXPECT_GT(opaque_pixels(frame), frame.total() / 20) << "frame " << index;
        if (index == 0)
            continue;
        largest_step = std::max(largest_step, frame_difference(clip.frames[index - 1], frame));
        farthest = std::max(farthest, frame_difference(clip.frames.front(), frame));
    }
    // It moves, and the jump from the last frame back to the first is no bigger than the
    // steps within the loop.
    EXPECT_GT(farthest, 1.0);
    double const seam = frame_difference(clip.frames.back(), clip.frames.front());
    EXPECT_LE(seam, largest_step * 1.25 + 0.05) << "largest step " << largest_step;

    cv::Mat const picture = cv::imread(poster.string(), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(picture.empty());
    EXPECT_EQ(picture.type(), CV_8UC4);
    EXPECT_EQ(picture.size(), cv::Size(info->width, info->height));
    EXPECT_TRUE(corners_clear(picture));
    EXPECT_LT(frame_difference(picture, clip.frames.front()), 3.0);
}

INSTANTIATE_TEST_SUITE_P(EveryAction, ActionClip, ::testing::ValuesIn(action_keys),
    [](auto const& info) { return std::string(info.param); });

}
}

namespace zub::render {
namespace {

// The soft rim of a one-colour pet keeps that colour after encoding: the clear background
// must not bleed into it as a dark fringe.
TEST(ActionClipEdges, KeepThePetsColour)
{
    cv::Vec3b const orange(0, 140, 255);
    cv::Mat alpha(400, 400, CV_8UC1, cv::Scalar(0));
    cv::circle(alpha, cv::Point(200, 200), 180, cv::Scalar(255), cv::FILLED, cv::LINE_AA);
    cv::GaussianBlur(alpha, alpha, cv::Size(), 3); // a soft rim, as matting leaves it
    cv::Mat pet(alpha.size(), CV_8UC4, cv::Scalar(orange[0], orange[1], orange[2], 0));
    cv::insertChannel(alpha, pet, 3);

    ScratchFolder folder;
    auto const info = render_action(pet, "idle", folder.path() / "clip.webm", folder.path() / "poster.png");
    ASSERT_TRUE(info) << info.error();
    auto const clip = decode_clip(folder.path() / "clip.webm");
    ASSERT_EQ(clip.error, "");
    ASSERT_FALSE(clip.frames.empty());

    cv::Mat const frame = clip.frames.front();
    cv::Vec3d sum;
    int rim = 0;
    for (int y = 0; y < frame.rows; ++y)
        for (int x = 0; x < frame.cols; ++x) {
            auto const pixel = frame.at<cv::Vec4b>(y, x);
            if (pixel[3] < 8 || pixel[3] > 100)
                continue;
            sum += cv::Vec3d(pixel[0], pixel[1], pixel[2]);
            ++rim;
        }
    ASSERT_GT(rim, 100);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(sum[c] / rim, orange[c], 24) << "channel " << c;
}

}
}

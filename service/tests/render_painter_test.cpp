// The painter's frames before encoding: facing, fitting, and a clear background.

#include "render/frame_painter.h"
#include "render/motion.h"
#include "render_test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace zub::render {
namespace {

using testing::drawn_pet;

cv::Mat mirrored(cv::Mat const& picture)
{
    cv::Mat result;
    cv::flip(picture, result, 1);
    return result;
}

cv::Mat alpha_of(cv::Mat const& bgra)
{
    cv::Mat alpha;
    cv::extractChannel(bgra, alpha, 3);
    return alpha;
}

TEST(PetFacing, IsTheSideOfTheHead)
{
    cv::Mat const pet = drawn_pet(); // head on the right
    EXPECT_FALSE(faces_left(alpha_of(pet)));
    EXPECT_TRUE(faces_left(alpha_of(mirrored(pet))));
}

// A pet that looks left moves exactly as its mirror image: it dips its head to the left to
// eat, and its "Z"s rise on its head's side.
TEST(PetFacing, ALeftFacingPetMovesAsTheMirrorOfARightFacingOne)
{
    cv::Mat const pet = drawn_pet();
    auto const right = FramePainter::create(pet, 384);
    auto const left = FramePainter::create(mirrored(pet), 384);
    ASSERT_TRUE(right);
    ASSERT_TRUE(left);
    for (char const* key : { "eat", "sleep", "look", "walk" }) {
        Motion const* motion = find_motion(key);
        ASSERT_NE(motion, nullptr);
        for (double time : { 0.0, 0.3, 0.55 }) {
            SCOPED_TRACE(std::string(key) + " at " + std::to_string(time));
            cv::Mat difference;
            cv::absdiff(left->paint(*motion, time), mirrored(right->paint(*motion, time)), difference);
            cv::Scalar const mean = cv::mean(difference);
            EXPECT_LT(mean[0] + mean[1] + mean[2] + mean[3], 1.0);
        }
    }
}

// However the picture is framed, the pet stands in the same place at the same size.
TEST(PetFitting, IgnoresTheClearMarginAroundThePet)
{
    cv::Mat const pet = drawn_pet();
    cv::Mat framed;
    cv::copyMakeBorder(pet, framed, 300, 40, 10, 500, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    auto const tight = FramePainter::create(pet, 384);
    auto const loose = FramePainter::create(framed, 384);
    ASSERT_TRUE(tight);
    ASSERT_TRUE(loose);
    Motion const* idle = find_motion("idle");
    cv::Rect const tight_box = cv::boundingRect(alpha_of(tight->paint(*idle, 0)) > 200);
    cv::Rect const loose_box = cv::boundingRect(alpha_of(loose->paint(*idle, 0)) > 200);
    EXPECT_NEAR(tight_box.x, loose_box.x, 1);
    EXPECT_NEAR(tight_box.y, loose_box.y, 1);
    EXPECT_NEAR(tight_box.width, loose_box.width, 2);
    EXPECT_NEAR(tight_box.height, loose_box.height, 2);
}

}
}

namespace zub::render {
namespace {

struct Shape {
    char const* name;
    int width;
    int height;
};

class PetShape : public ::testing::TestWithParam<Shape> { };

// Wide, tall or square, the pet never touches the frame's edge in any frame of any motion:
// nothing is cut off, and the corners stay clear. And a clip holds only the pet: the page
// lays its own shadow under whatever it shows, so nothing is painted below the feet.
TEST_P(PetShape, StaysInsideTheFrameWithNothingUnderItThroughEveryMotion)
{
    cv::Mat const pet = testing::drawn_pet(GetParam().width, GetParam().height);
    auto const painter = FramePainter::create(pet, 384);
    ASSERT_TRUE(painter);
    for (Motion const& motion : motions()) {
        int const frames = frame_count(motion);
        for (int index = 0; index < frames; ++index) {
            cv::Mat const alpha = alpha_of(painter->paint(motion, static_cast<double>(index) / frames));
            cv::Mat inner(alpha.size(), CV_8UC1, cv::Scalar(255));
            inner(cv::Rect(2, 2, alpha.cols - 4, alpha.rows - 4)).setTo(0);
            cv::Mat ring;
            alpha.copyTo(ring, inner);
            EXPECT_EQ(cv::countNonZero(ring), 0) << motion.key << " frame " << index;

            cv::Rect const body = cv::boundingRect(alpha > 128);
            int const below = std::min(alpha.rows, body.y + body.height + 2);
            EXPECT_EQ(cv::countNonZero(alpha.rowRange(below, alpha.rows)), 0) << motion.key << " frame " << index << ": under the feet";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, PetShape,
    ::testing::Values(Shape { "Wide", 900, 300 }, Shape { "Tall", 260, 800 }, Shape { "Square", 500, 500 }),
    [](auto const& info) { return std::string(info.param.name); });

}
}

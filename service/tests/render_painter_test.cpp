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

// The shape rules of the first cut: a strip the cut grew on to a side of the picture goes, a
// close-up's belly taken for the backdrop at the bottom comes back, and what is the pet's
// own (ears out at the top, feet on the bottom edge, a visitor's keep stroke) stays.

#include "cutout/subject_shape.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

using namespace zub::cutout;

cv::Size const picture(400, 267);
int const frame = 13;

// A round body in the middle of the picture.
cv::Mat body_at(cv::Point centre, int radius)
{
    cv::Mat mask(picture, CV_8U, cv::Scalar(0));
    cv::circle(mask, centre, radius, 255, -1);
    return mask;
}

cv::Mat with_rect(cv::Mat mask, cv::Rect r)
{
    mask(r & cv::Rect(cv::Point(0, 0), picture)).setTo(255);
    return mask;
}

cv::Point const middle(200, 130);

struct ArmCase {
    char const* name;
    cv::Mat subject;
    cv::Mat keep;
    cv::Rect dropped; // where the arm lies; empty when nothing may go
    cv::Mat body;     // what must stay
};

TEST(FrameArms, DropsStripsGrownToASideButNotThePetsOwnParts)
{
    cv::Mat const body = body_at(middle, 70);
    cv::Mat const strip = with_rect(body.clone(), cv::Rect(0, 150, 200, 30));
    cv::Mat keep_on_strip(picture, CV_8U, cv::Scalar(0));
    cv::circle(keep_on_strip, cv::Point(40, 165), 8, 255, -1);
    ArmCase const cases[] = {
        { "a strip of ground out to the left side", strip, cv::Mat(), cv::Rect(0, 150, 110, 30), body },
        { "the same strip under a keep stroke", strip, keep_on_strip, cv::Rect(), body },
        { "two ears out at the top", with_rect(with_rect(body.clone(), cv::Rect(150, 0, 25, 90)), cv::Rect(225, 0, 25, 90)), cv::Mat(), cv::Rect(), body },
        { "two short feet on the bottom edge", with_rect(with_rect(body_at({ 200, 150 }, 90), cv::Rect(160, 230, 20, 37)), cv::Rect(220, 230, 20, 37)),
            cv::Mat(), cv::Rect(), body_at({ 200, 150 }, 90) },
        { "a long stalk down to the bottom edge", with_rect(body_at({ 200, 90 }, 60), cv::Rect(190, 140, 16, 127)), cv::Mat(), cv::Rect(190, 170, 16, 97),
            body_at({ 200, 90 }, 60) },
    };
    for (auto const& c : cases) {
        cv::Mat const arms = frame_arms(c.subject, c.keep, frame);
        EXPECT_EQ(cv::countNonZero(arms & c.body), 0) << c.name << ": the body stays";
        if (c.dropped.empty()) {
            EXPECT_EQ(cv::countNonZero(arms), 0) << c.name;
        } else {
            EXPECT_GE(cv::countNonZero(arms(c.dropped)), 0.9 * c.dropped.area()) << c.name;
        }
    }
}

TEST(FrameBays, FillsACloseUpsBellyOpenAtTheBottomButNotTheFloorBetweenFeet)
{
    // A close-up running out at the bottom, its belly cut away from the bottom edge up.
    cv::Mat close_up = body_at({ 200, 250 }, 170);
    cv::Rect const belly(140, 170, 120, 97);
    close_up(belly).setTo(0);
    cv::Mat const filled = frame_bays(close_up, frame);
    EXPECT_GE(cv::countNonZero(filled(belly)), 0.95 * belly.area()) << "the belly comes back";
    EXPECT_EQ(cv::countNonZero(filled(cv::Rect(0, 0, 400, 60))), 0) << "nothing above the subject";

    // A small subject standing on the bottom edge: the floor between its feet stays out.
    cv::Mat const standing = with_rect(with_rect(body_at({ 200, 150 }, 70), cv::Rect(150, 200, 20, 67)), cv::Rect(230, 200, 20, 67));
    EXPECT_EQ(cv::countNonZero(frame_bays(standing, frame)), 0);
}

}

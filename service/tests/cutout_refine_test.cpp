// A cut again with a visitor's strokes, through the same path as the service's refine: the
// first cut's memory, then all marks at once.

#include "cutout/segment.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

using namespace zub::cutout;

// A large body standing on two legs that run out at the bottom edge, over a grainy lawn of
// dark grey; the legs near the lawn's own shade, so the first cut leaves them out.
struct Standing {
    cv::Mat bgra;
    cv::Rect left_foot, right_foot, floor; // floor: the lawn between the legs
};

Standing standing()
{
    cv::Size const size(600, 400);
    cv::Mat lawn(size, CV_8UC3);
    cv::theRNG().state = 11;
    cv::randn(lawn, cv::Scalar(70, 75, 72), cv::Scalar(25, 25, 25));
    cv::GaussianBlur(lawn, lawn, cv::Size(), 1.2);
    Standing out;
    cv::ellipse(lawn, { 300, 170 }, { 230, 150 }, 0, 0, 360, cv::Scalar(80, 200, 235), cv::FILLED, cv::LINE_AA);
    out.left_foot = cv::Rect(170, 300, 60, 100);
    out.right_foot = cv::Rect(370, 300, 60, 100);
    out.floor = cv::Rect(260, 330, 80, 70);
    for (cv::Rect const& foot : { out.left_foot, out.right_foot })
        lawn(foot).setTo(cv::Scalar(40, 60, 90));
    cv::cvtColor(lawn, out.bgra, cv::COLOR_BGR2BGRA);
    return out;
}

TEST(Refine, KeepStrokesOnTwoFeetKeepTheFeetAndNotTheFloorBetweenThem)
{
    Standing const photo = standing();
    CutMemory memory;
    (void)segment_photo(photo.bgra, {}, &memory);
    auto const down_the_middle = [](cv::Rect foot) {
        return Mark { true, 18, { { foot.x + foot.width / 2, foot.y + 20 }, { foot.x + foot.width / 2, foot.y + foot.height - 20 } } };
    };
    std::vector<Mark> const marks { down_the_middle(photo.left_foot), down_the_middle(photo.right_foot) };
    CutMemory again = memory;
    cv::Mat const cut = sticker_over_photo(segment_photo(photo.bgra, marks, &again), photo.bgra.size()) >= 128;
    for (cv::Rect const& foot : { photo.left_foot, photo.right_foot })
        EXPECT_GE(cv::countNonZero(cut(foot)), 0.8 * foot.area()) << "a foot the visitor kept";
    EXPECT_LE(cv::countNonZero(cut(photo.floor)), 0.05 * photo.floor.area()) << "the lawn between the feet";
}

}

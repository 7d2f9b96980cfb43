// band_matte: soft edges that stay on the subject.

#include "cutout/matting.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

using namespace zub::cutout;

// A head with one thin ear whose tip lies far from any pixel deep inside the subject, on a
// backdrop whose colour changes right around that tip, as a photo's background does.
struct EarScene {
    cv::Mat bgr;
    cv::Mat mask; // CV_8U 0/255: the subject exactly
};

EarScene ear_scene()
{
    EarScene scene { cv::Mat(220, 200, CV_8UC3, cv::Scalar(70, 150, 60)), cv::Mat(220, 200, CV_8UC1, cv::Scalar(0)) };
    cv::circle(scene.bgr, cv::Point(100, 24), 22, cv::Scalar(190, 170, 120), cv::FILLED);
    std::vector<cv::Point> const ear { { 90, 100 }, { 110, 100 }, { 100, 20 } };
    for (cv::Mat* layer : { &scene.bgr, &scene.mask }) {
        cv::Scalar const colour = layer == &scene.mask ? cv::Scalar(255) : cv::Scalar(40, 120, 220);
        cv::circle(*layer, cv::Point(100, 150), 55, colour, cv::FILLED);
        cv::fillConvexPoly(*layer, ear, colour);
    }
    return scene;
}

TEST(BandMatte, LeavesTheBackdropAroundAThinTipClear)
{
    EarScene const scene = ear_scene();
    Matte const matte = band_matte(scene.bgr, scene.mask, 12);
    cv::Mat near_subject;
    cv::dilate(scene.mask, near_subject, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(7, 7)));
    cv::Mat const hazy = (matte.alpha > 0.1) & ~near_subject;
    EXPECT_EQ(cv::countNonZero(hazy), 0) << "backdrop pixels more than 3 px from the subject kept some alpha";
    // The subject itself stays whole, the ear's tip included.
    EXPECT_GT(matte.alpha.at<float>(30, 100), 0.5f);
    EXPECT_GT(matte.alpha.at<float>(150, 100), 0.99f);
}

// A drawing: a pale yellow disc in a dark brown outline, against a blue sky. The outline's
// colour is no mix of the fill and the sky, so it is the subject's, not a blend to split.
TEST(BandMatte, KeepsADrawingsOutline)
{
    cv::Mat bgr(160, 160, CV_8UC3, cv::Scalar(200, 150, 90)), mask(160, 160, CV_8U, cv::Scalar(0));
    cv::circle(bgr, { 80, 80 }, 60, cv::Scalar(30, 60, 110), cv::FILLED);
    cv::circle(bgr, { 80, 80 }, 55, cv::Scalar(150, 225, 250), cv::FILLED);
    cv::circle(mask, { 80, 80 }, 60, 255, cv::FILLED);
    cv::Mat inner(mask.size(), CV_8U, cv::Scalar(0));
    cv::circle(inner, { 80, 80 }, 56, 255, cv::FILLED);
    cv::Mat outer;
    cv::erode(mask, outer, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3)));
    cv::Mat const outline = outer & ~inner;
    Matte const matte = band_matte(bgr, mask, 12);
    EXPECT_GT(cv::countNonZero((matte.alpha >= 0.5f) & outline), 0.95 * cv::countNonZero(outline));
}

}

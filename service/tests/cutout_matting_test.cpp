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

}

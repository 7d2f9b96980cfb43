// The salient-object model: its two output conventions, the seed it gives GrabCut, and one
// network shared by cut-outs on several threads. The models are tiny ONNX files written by
// tests/service/lib/tiny_saliency_model.py (a 1x1 convolution that scores blue above red).

#include "cutout/saliency_model.h"

#include <cstdlib>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

using namespace zub::cutout;
namespace fs = std::filesystem;

class SaliencyModelTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = fs::temp_directory_path() / ("zub-saliency-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        for (char const* kind : { "logits", "sigmoid" }) {
            // Debian's python3-onnx belongs to the system's Python, whatever else is on the PATH.
            std::string const command = "/usr/bin/python3 '" ZUB_TINY_MODEL_SCRIPT "' '" + (folder / kind).string() + ".onnx' " + kind;
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
    }
    static void TearDownTestSuite() { fs::remove_all(folder); }

    static std::shared_ptr<SaliencyModel> load(char const* kind)
    {
        auto model = SaliencyModel::load(folder / (std::string(kind) + ".onnx"));
        EXPECT_TRUE(model) << (model ? "" : model.error());
        return model ? *model : nullptr;
    }

    static inline fs::path folder;
};

// A red picture with a blue rectangle, in BGR.
cv::Mat red_with_blue(cv::Size size, cv::Rect blue)
{
    cv::Mat picture(size, CV_8UC3, cv::Scalar(40, 60, 210));
    picture(blue).setTo(cv::Scalar(210, 70, 40));
    return picture;
}

TEST_F(SaliencyModelTest, LogitsAndSigmoidOutputsGiveTheSameProbabilityAtThePicturesSize)
{
    auto const logits = load("logits"), sigmoid = load("sigmoid");
    ASSERT_TRUE(logits && sigmoid);
    cv::Rect const blue(300, 100, 200, 150);
    cv::Mat const picture = red_with_blue({ 640, 400 }, blue);
    cv::Mat const a = logits->predict(picture), b = sigmoid->predict(picture);
    ASSERT_EQ(a.size(), picture.size());
    ASSERT_EQ(a.type(), CV_32F);
    EXPECT_LT(cv::norm(a, b, cv::NORM_INF), 1e-4);
    // Inside the blue rectangle (away from its resampled edge) sure, outside sure not.
    cv::Rect const inner(blue.x + 8, blue.y + 8, blue.width - 16, blue.height - 16);
    double low = 0, high = 0;
    cv::minMaxLoc(a(inner), &low, &high);
    EXPECT_GT(low, 0.99);
    cv::minMaxLoc(a(cv::Rect(0, 0, 250, 400)), &low, &high);
    EXPECT_LT(high, 0.01);
}

TEST_F(SaliencyModelTest, SeedsSureSubjectWhereTheModelIsSureAndNothingWhenItSeesNoSubject)
{
    auto const model = load("sigmoid");
    ASSERT_TRUE(model);
    cv::Rect const blue(100, 50, 120, 90);
    cv::Mat const labels = saliency_seed_labels(*model, red_with_blue({ 400, 300 }, blue));
    ASSERT_EQ(labels.size(), cv::Size(400, 300));
    EXPECT_EQ(labels.at<uint8_t>(95, 160), cv::GC_FGD);
    EXPECT_EQ(labels.at<uint8_t>(250, 350), cv::GC_BGD);
    // All red: no subject, so the caller seeds the cut its own way.
    EXPECT_TRUE(saliency_seed_labels(*model, cv::Mat(300, 400, CV_8UC3, cv::Scalar(40, 60, 210))).empty());
}

TEST_F(SaliencyModelTest, OneNetworkServesTwoThreadsEachAsIfAlone)
{
    auto const model = load("logits");
    ASSERT_TRUE(model);
    cv::Mat const pictures[] = { red_with_blue({ 500, 400 }, { 20, 20, 100, 100 }), red_with_blue({ 300, 500 }, { 150, 300, 140, 180 }) };
    cv::Mat const alone[] = { model->predict(pictures[0]), model->predict(pictures[1]) };
    auto const repeat = [&](int which) {
        for (int i = 0; i < 40; ++i) {
            cv::Mat const answer = model->predict(pictures[which]);
            if (answer.size() != alone[which].size() || cv::norm(answer, alone[which], cv::NORM_INF) > 0)
                return false;
        }
        return true;
    };
    auto first = std::async(std::launch::async, repeat, 0);
    auto second = std::async(std::launch::async, repeat, 1);
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
}

}

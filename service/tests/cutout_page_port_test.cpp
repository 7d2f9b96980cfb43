// The page's cutout and its port here must agree: tests/page/cutout-port.test.mjs has
// Chromium cut photos and hands this case the surfaces and the page's answers.

#include "cutout/page_heuristic.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

namespace {

using namespace zub::cutout;
namespace fs = std::filesystem;

TEST(PageHeuristic, AgreesWithThePage)
{
    char const* folder = std::getenv("ZUB_PAGE_CUTOUTS");
    if (!folder)
        GTEST_SKIP() << "run by tests/page/cutout-port.test.mjs, which makes the photos";
    int compared = 0;
    for (auto const& entry : fs::directory_iterator(folder)) {
        std::string const name = entry.path().filename().string();
        if (!name.ends_with(".input.png"))
            continue;
        SCOPED_TRACE(name);
        std::string const stem = name.substr(0, name.size() - std::string(".input.png").size());
        cv::Mat const input = cv::imread(entry.path().string(), cv::IMREAD_UNCHANGED);
        cv::Mat const page = cv::imread((fs::path(folder) / (stem + ".page.png")).string(), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(input.type(), CV_8UC4);
        ASSERT_EQ(page.type(), CV_8UC4);
        cv::Mat port_alpha, page_alpha;
        cv::extractChannel(page_cutout(input).bgra, port_alpha, 3);
        cv::extractChannel(page, page_alpha, 3);
        ASSERT_EQ(port_alpha.size(), page_alpha.size());
        // Pixel for pixel: the same integer arithmetic on the same pixels.
        EXPECT_EQ(cv::countNonZero(port_alpha != page_alpha), 0);
        ++compared;
    }
    EXPECT_GT(compared, 0);
    std::printf("compared %d photos\n", compared);
}

}

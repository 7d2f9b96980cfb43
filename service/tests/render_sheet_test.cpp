// Frame sheets: every frame of a rendered clip is on its action's sheet, in its place and in
// its turn, and equal frames share a cell.

#include "render/frame_sheet.h"
#include "render/render.h"
#include "render_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace zub::render {
namespace {

using testing::decode_clip;
using testing::drawn_pet;
using testing::ScratchFolder;

cv::Mat premultiplied_of(cv::Mat const& straight_bgra)
{
    cv::Mat alpha;
    cv::extractChannel(straight_bgra, alpha, 3);
    cv::Mat const planes[] = { alpha, alpha, alpha, cv::Mat(alpha.size(), CV_8UC1, cv::Scalar(255)) };
    cv::Mat weights;
    cv::merge(planes, 4, weights);
    cv::Mat result;
    cv::multiply(straight_bgra, weights, result, 1.0 / 255);
    return result;
}

// Mean absolute difference over colour and alpha, premultiplied.
double difference(cv::Mat const& a, cv::Mat const& b)
{
    cv::Mat diff;
    cv::absdiff(premultiplied_of(a), premultiplied_of(b), diff);
    auto const mean = cv::mean(diff);
    return (mean[0] + mean[1] + mean[2] + mean[3]) / 4;
}

// The whole frame a sheet gives for one moment: its cell put back in its place on a clear square.
cv::Mat frame_from_sheet(cv::Mat const& sheet_picture, FrameSheet const& sheet, int frame)
{
    cv::Mat whole(sheet.side, sheet.side, CV_8UC4, cv::Scalar::all(0));
    sheet_picture(sheet.place_of(sheet.order.at(frame))).copyTo(whole(sheet.cell));
    return whole;
}

class ActionSheet : public ::testing::TestWithParam<char const*> { };

// A moving action, one with held poses, and a hop that leaves the ground.
TEST_P(ActionSheet, HoldsEveryFrameOfTheClipInItsPlaceAndTurn)
{
    ScratchFolder folder;
    auto const webm = folder.path() / "clip.webm";
    auto const sheet_path = folder.path() / "sheet.png.part";
    auto const info = render_action(drawn_pet(), GetParam(), webm, folder.path() / "poster.png", sheet_path);
    ASSERT_TRUE(info) << info.error();
    FrameSheet const& sheet = info->sheet;
    EXPECT_LE(sheet.side, 256);
    ASSERT_EQ(static_cast<int>(sheet.order.size()), info->frames);

    cv::Mat const picture = cv::imread(sheet_path.string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(picture.type(), CV_8UC4);
    cv::Rect const last = sheet.place_of(sheet.cell_count - 1);
    EXPECT_GE(picture.cols, sheet.place_of(sheet.columns - 1).br().x);
    EXPECT_GE(picture.rows, last.br().y);

    auto const clip = decode_clip(webm);
    ASSERT_EQ(clip.error, "");
    ASSERT_EQ(static_cast<int>(clip.frames.size()), info->frames);
    std::vector<cv::Mat> scaled(clip.frames.size());
    for (std::size_t index = 0; index < clip.frames.size(); ++index)
        cv::resize(clip.frames[index], scaled[index], cv::Size(sheet.side, sheet.side), 0, 0, cv::INTER_AREA);
    for (int index = 0; index < info->frames; ++index) {
        cv::Mat const& decoded = scaled[index];
        cv::Mat const shown = frame_from_sheet(picture, sheet, index);
        double const own = difference(shown, decoded);
        EXPECT_LT(own, 1.5) << "frame " << index;
        // Not a neighbour's frame: the sheet's frame is nearer its own moment than any other's
        // that looks different.
        for (auto const& other_decoded : scaled) {
            if (difference(decoded, other_decoded) > 3 * own + 1) {
                EXPECT_GT(difference(shown, other_decoded), own) << "frame " << index;
            }
        }
        // Nothing the clip shows is cut off by the cell.
        cv::Mat alpha;
        cv::extractChannel(decoded, alpha, 3); // a copy
        alpha(sheet.cell).setTo(0);
        EXPECT_EQ(cv::countNonZero(alpha > 24), 0) << "frame " << index;
    }

    auto const layout = nlohmann::json::parse(frame_sheet_json(sheet, info->fps, info->duration_ms));
    EXPECT_EQ(layout["count"], info->frames);
    EXPECT_EQ(layout["fps"], info->fps);
    EXPECT_EQ(layout["duration_ms"], info->duration_ms);
    EXPECT_EQ(layout["side"], sheet.side);
    EXPECT_EQ(layout["cell"]["x"], sheet.cell.x);
    EXPECT_EQ(layout["cell"]["height"], sheet.cell.height);
    EXPECT_EQ(layout["columns"], sheet.columns);
    EXPECT_EQ(layout["order"].get<std::vector<int>>(), sheet.order);
}

INSTANTIATE_TEST_SUITE_P(Actions, ActionSheet, ::testing::Values("walk", "sleep", "jump"),
    [](auto const& info) { return std::string(info.param); });

// Square frames with one disc each, premultiplied: where it sits tells them apart.
cv::Mat disc_at(cv::Point centre)
{
    cv::Mat frame(64, 64, CV_8UC4, cv::Scalar::all(0));
    cv::circle(frame, centre, 6, cv::Scalar(0, 100, 200, 255), cv::FILLED);
    return frame;
}

TEST(FrameSheetWriter, EqualFramesShareACellAndTheCellHoldsWhatAnyFrameShows)
{
    ScratchFolder folder;
    FrameSheetWriter writer(32);
    cv::Mat const left = disc_at({ 16, 40 });
    cv::Mat const right = disc_at({ 44, 20 });
    for (auto const* frame : { &left, &right, &left, &left, &right })
        writer.add(*frame);
    auto const sheet = writer.write(folder.path() / "sheet.png");
    ASSERT_TRUE(sheet) << sheet.error();
    EXPECT_EQ(sheet->cell_count, 2);
    EXPECT_EQ(sheet->order, (std::vector<int> { 0, 1, 0, 0, 1 }));
    // Both discs, at half size: x from 5 to 25, y from 7 to 23.
    EXPECT_NEAR(sheet->cell.x, 5, 1);
    EXPECT_NEAR(sheet->cell.br().x, 25, 1);
    EXPECT_NEAR(sheet->cell.y, 7, 1);
    EXPECT_NEAR(sheet->cell.br().y, 23, 1);

    cv::Mat const picture = cv::imread((folder.path() / "sheet.png").string(), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(picture.empty());
    for (int index = 0; index < 5; ++index) {
        cv::Mat expected;
        cv::resize(index == 1 || index == 4 ? right : left, expected, cv::Size(32, 32), 0, 0, cv::INTER_AREA);
        EXPECT_LT(difference(frame_from_sheet(picture, *sheet, index), expected), 0.5) << "frame " << index;
    }
    // The cells do not touch: a clear pixel between them and around them.
    cv::Mat alpha;
    cv::extractChannel(picture, alpha, 3);
    EXPECT_EQ(cv::countNonZero(alpha.row(0)), 0);
    EXPECT_EQ(cv::countNonZero(alpha.col(sheet->place_of(0).br().x)), 0);
}

}
}

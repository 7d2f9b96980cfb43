// What a visitor's strokes claim beyond their width, and how a cut again is held to them:
// a stroke in the middle of a stretch the cut got wrong takes all of that stretch and stops
// where the looks change; a cut again grows only where a keep stroke reaches, and does not
// give up the subject the strokes left alone.

#include "cutout/strokes.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <ostream>

namespace {

using namespace zub::cutout;

cv::Scalar const grey_wood(150, 165, 160), cream_coat(185, 200, 225), dark_grass(40, 90, 50);
// A backdrop a shade darker than the coat: the coat's edge is within a stroke's own looks,
// but nearer the coat's.
cv::Scalar const shaded_cream(179, 194, 219);

// A picture of flat colours with a little grain, as a photo's working copy is.
cv::Mat grainy(cv::Mat picture)
{
    cv::theRNG().state = 7;
    cv::Mat grain(picture.size(), CV_8UC3);
    cv::randn(grain, 0, 3);
    cv::add(picture, grain, picture);
    return picture;
}

double share_of(cv::Mat const& mask, cv::Mat const& within)
{
    return double(cv::countNonZero(mask & within)) / cv::countNonZero(within);
}

struct ClaimCase {
    char const* what;
    bool keep;
    cv::Scalar band = grey_wood;
    // The least share of the stretch meant that the claim takes: all but the rim, or less
    // where the band's grain brings it near the coat's looks.
    double least_taken = 0.75;
};

void PrintTo(ClaimCase const& c, std::ostream* out)
{
    *out << c.what;
}

class StrokeClaims : public testing::TestWithParam<ClaimCase> { };

// A cream coat beside a band of grey wood (or of a backdrop a shade darker than the coat) on
// dark grass. A remove stroke along the band's middle, where the first cut kept the band, must
// take all of the band and none of the coat; a keep stroke on the coat, where the first cut
// left the coat out, all of the coat and none of the wood or grass.
TEST_P(StrokeClaims, TakeTheStretchOfTheirLooksAndStopWhereTheyChange)
{
    bool const keep_stroke = GetParam().keep;
    cv::Mat picture(120, 200, CV_8UC3, dark_grass);
    cv::Rect const band(20, 40, 70, 24), coat(90, 25, 60, 60);
    picture(band).setTo(GetParam().band);
    picture(coat).setTo(cream_coat);
    picture = grainy(picture);

    cv::Mat first(picture.size(), CV_8U, cv::Scalar(0));
    cv::Mat keep = first.clone(), remove = first.clone();
    cv::Mat band_mask = first.clone(), coat_mask = first.clone();
    band_mask(band).setTo(255);
    coat_mask(coat).setTo(255);
    if (keep_stroke) {
        first = band_mask.clone(); // the cut took the wood and missed the coat
        cv::line(keep, { 116, 55 }, { 124, 55 }, 255, 31);
    } else {
        first = band_mask | coat_mask; // the cut took the coat and the wood
        cv::line(remove, { 32, 52 }, { 78, 52 }, 255, 9);
    }
    cv::Mat const keep_before = keep.clone(), remove_before = remove.clone();

    claim_around_strokes(picture, first, keep, remove);

    cv::Mat const& grown = keep_stroke ? keep : remove;
    cv::Mat const& meant = keep_stroke ? coat_mask : band_mask;
    cv::Mat const& spared = keep_stroke ? band_mask : coat_mask;
    // All of it but the rim, where its looks blend with the next colour's.
    EXPECT_GT(share_of(grown, meant), GetParam().least_taken) << GetParam().what;
    EXPECT_EQ(cv::countNonZero(grown & spared), 0) << GetParam().what;
    EXPECT_LT(share_of(grown, ~(band_mask | coat_mask)), 0.01) << GetParam().what << ": the grass is no one's claim";
    // The other kind of stroke stays as it was drawn: none.
    EXPECT_EQ(cv::countNonZero(keep_stroke ? remove : keep), cv::countNonZero(keep_stroke ? remove_before : keep_before));
}

INSTANTIATE_TEST_SUITE_P(Cutout, StrokeClaims,
    testing::Values(ClaimCase { "a remove stroke on a band of wood the cut kept", false },
        ClaimCase { "a keep stroke on a coat the cut missed", true },
        ClaimCase { "a remove stroke on a backdrop a shade darker than the coat the cut kept", false, shaded_cream, 0.6 }));

TEST(HeldToStrokes, GrowsOnlyWhereAKeepStrokeReachesAndKeepsTheSubjectTheStrokesLeftAlone)
{
    cv::Size const size(200, 120);
    cv::Mat first(size, CV_8U, cv::Scalar(0)), keep = first.clone(), remove = first.clone();
    cv::rectangle(first, { 80, 30, 40, 60 }, 255, -1);
    cv::circle(keep, { 160, 60 }, 4, 255, -1);

    // GrabCut's answer after the strokes: the subject, a stretch of backdrop far from any
    // keep stroke, and a stretch the keep stroke lies in.
    cv::Mat cut = first.clone();
    cv::rectangle(cut, { 0, 0, 60, 40 }, 255, -1);
    cv::rectangle(cut, { 120, 50, 50, 20 }, 255, -1);
    cv::Mat const held = held_to_strokes(cut, first, keep, remove);
    EXPECT_EQ(cv::countNonZero(held(cv::Rect(0, 0, 60, 40))), 0) << "a new stretch of backdrop no stroke asked for";
    EXPECT_EQ(cv::countNonZero(held(cv::Rect(120, 50, 50, 20))), 50 * 20) << "the stretch the keep stroke lies in";
    EXPECT_EQ(cv::countNonZero(held & first), cv::countNonZero(first));

    // A remove stroke at the subject's side whose cut lost nearly all of the subject.
    cv::Mat remove_side = remove.clone(), lost = cv::Mat(size, CV_8U, cv::Scalar(0));
    cv::rectangle(remove_side, { 80, 30, 8, 60 }, 255, -1);
    cv::Mat const kept = held_to_strokes(lost, first, cv::Mat(size, CV_8U, cv::Scalar(0)), remove_side);
    EXPECT_EQ(cv::countNonZero(kept), cv::countNonZero(first & ~remove_side)) << "the first cut holds where the strokes left it alone";
}

}

// make_candidates, encode_candidates and preview_of: the three candidates, their framing, a picture's own
// transparency, a synthetic photo on which the sticker must beat the page's cutout, one
// whose blurred backdrop shares the subject's colour, and real photos whose
// subject must stay whole.

#include "cutout/cutout.h"
#include "cutout/page_heuristic.h"
#include "cutout/segment.h"

#include <future>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <set>

namespace {

using namespace zub::cutout;

struct Photo {
    cv::Mat bgra;
    cv::Mat truth; // CV_8U 0/255: where the subject is
};

// A plush animal (body, head, ears, a darker patch) on a lawn-like texture of streaks and
// blotches that no single background colour describes.
Photo synthetic_photo(cv::Size size, double subject_share = 0.6)
{
    std::mt19937 random(11);
    cv::theRNG().state = 0x5eed; // the same texture whichever tests ran before in this process
    cv::Mat noise(size / 8, CV_32FC3);
    cv::randu(noise, 0, 1);
    cv::resize(noise, noise, size, 0, 0, cv::INTER_CUBIC);
    cv::Mat lawn(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            auto const n = noise.at<cv::Vec3f>(y, x);
            double const streak = 0.5 + 0.5 * std::sin(x * 0.09 + 3 * std::sin(y * 0.013));
            lawn.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uint8_t>(30 + 40 * n[0]),
                cv::saturate_cast<uint8_t>(90 + 80 * streak + 50 * n[1]), cv::saturate_cast<uint8_t>(50 + 90 * n[2] * streak));
        }
    }

    cv::Mat truth(size, CV_8U, cv::Scalar(0));
    double const u = subject_share * size.height / 100.0;
    cv::Point const body(size.width / 2, int(size.height * 0.5 + 18 * u));
    cv::Point const head(size.width / 2 + int(6 * u), int(size.height * 0.5 - 14 * u));
    cv::ellipse(truth, body, cv::Size(int(34 * u), int(26 * u)), 0, 0, 360, 255, -1);
    cv::ellipse(truth, head, cv::Size(int(22 * u), int(19 * u)), 0, 0, 360, 255, -1);
    for (int side : { -1, 1 }) {
        std::vector<cv::Point> ear { head + cv::Point(int(side * 19 * u), int(-5 * u)), head + cv::Point(int(side * 5 * u), int(-15 * u)),
            head + cv::Point(int(side * 17 * u), int(-30 * u)) };
        cv::fillConvexPoly(truth, ear, 255);
    }
    cv::Mat photo = lawn.clone();
    photo.setTo(cv::Scalar(175, 165, 200), truth);
    cv::Mat patch(size, CV_8U, cv::Scalar(0));
    cv::ellipse(patch, body + cv::Point(int(8 * u), int(-4 * u)), cv::Size(int(14 * u), int(10 * u)), 20, 0, 360, 255, -1);
    photo.setTo(cv::Scalar(110, 100, 140), patch & truth);
    cv::circle(photo, head + cv::Point(int(7 * u), int(-3 * u)), int(3 * u), cv::Scalar(20, 20, 20), -1);

    cv::Mat grain(size, CV_8UC3);
    cv::randn(grain, 0, 6);
    cv::add(photo, grain, photo);
    Photo out;
    cv::cvtColor(photo, out.bgra, cv::COLOR_BGR2BGRA);
    out.truth = truth;
    return out;
}

double iou(cv::Mat const& alpha, cv::Mat const& truth)
{
    cv::Mat const a = alpha >= 128, t = truth >= 128;
    return double(cv::countNonZero(a & t)) / cv::countNonZero(a | t);
}

cv::Mat alpha_of(cv::Mat const& bgra)
{
    cv::Mat alpha;
    cv::extractChannel(bgra, alpha, 3);
    return alpha;
}

int ring_opacity(cv::Mat const& alpha)
{
    int const w = alpha.cols, h = alpha.rows;
    return cv::countNonZero(alpha.row(0)) + cv::countNonZero(alpha.row(h - 1)) + cv::countNonZero(alpha.col(0))
        + cv::countNonZero(alpha.col(w - 1));
}

TEST(MakeCandidates, GivesThreeDifferentFramedCutOutsWithTheStickerFirst)
{
    struct Case {
        char const* name;
        cv::Size size;
        double subject_share;
    };
    Case const cases[] = {
        { "small photo", { 480, 360 }, 0.6 },
        { "large photo", { 2400, 1600 }, 0.6 },
        { "subject cut by the bottom edge", { 900, 600 }, 1.0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Photo const photo = synthetic_photo(c.size, c.subject_share);
        auto const candidates = make_candidates(photo.bgra);
        ASSERT_EQ(candidates.size(), 3u);
        EXPECT_EQ(candidates[0].key, "sticker");
        std::set<std::string> keys, labels;
        for (auto const& candidate : candidates) {
            SCOPED_TRACE(candidate.key);
            keys.insert(candidate.key);
            labels.insert(candidate.label);
            cv::Mat const& picture = candidate.picture;
            ASSERT_EQ(picture.type(), CV_8UC4);
            EXPECT_LE(std::max(picture.cols, picture.rows), max_candidate_side);
            cv::Mat const alpha = alpha_of(picture);
            // Cropped to the subject with a transparent margin all round.
            EXPECT_EQ(ring_opacity(alpha), 0);
            cv::Rect const subject = cv::boundingRect(alpha > 8);
            EXPECT_GE(subject.x, 6);
            EXPECT_GE(subject.y, 6);
            EXPECT_GE(picture.cols - subject.br().x, 6);
            EXPECT_GE(picture.rows - subject.br().y, 6);
            EXPECT_GT(subject.area(), picture.total() / 3);
            // Soft edges: some pixels between fully clear and fully opaque.
            EXPECT_GT(cv::countNonZero((alpha > 0) & (alpha < 255)), 0);

            cv::Mat const preview = preview_of(picture);
            EXPECT_EQ(preview.type(), CV_8UC4);
            EXPECT_LE(std::max(preview.cols, preview.rows), preview_side);
        }
        EXPECT_EQ(keys.size(), 3u);
        EXPECT_EQ(labels.size(), 3u);
        // They differ in what they keep: the generous cut keeps at least the sticker, the tight
        // cut no more and not the same picture (all three are cut from one picture at one scale).
        EXPECT_EQ(candidates[1].key, "generous");
        EXPECT_EQ(candidates[2].key, "tight");
        auto const covered = [&](int i) { return cv::countNonZero(alpha_of(candidates[i].picture) >= 128); };
        EXPECT_GE(covered(1), covered(0));
        EXPECT_LE(covered(2), covered(0));
        cv::Mat const tight = alpha_of(candidates[2].picture), sticker = alpha_of(candidates[0].picture);
        EXPECT_TRUE(tight.size() != sticker.size() || cv::norm(tight, sticker, cv::NORM_L1) > 0);
    }
}

TEST(MakeCandidates, TheStickerBeatsThePagesCutOutOnATexturedPhoto)
{
    Photo const photo = synthetic_photo({ 900, 600 });
    Segmentation const segmentation = segment_photo(photo.bgra);
    double const sticker = iou(sticker_over_photo(segmentation, photo.bgra.size()), photo.truth);

    cv::Mat page_alpha;
    cv::resize(alpha_of(page_cutout(page_surface(photo.bgra)).bgra), page_alpha, photo.bgra.size());
    double const page = iou(page_alpha, photo.truth);

    EXPECT_GE(sticker, 0.93);
    EXPECT_GT(sticker, page + 0.2);
}

TEST(MakeCandidates, TheStickerLeavesOutABlurredBackdropOfTheSubjectsOwnColour)
{
    // A pet photo's commonest trouble: a sharp, grainy ginger animal against an out-of-focus
    // garden in which a blurred blossom of nearly its colour runs from the frame into it.
    cv::Size const size(900, 600);
    cv::Mat photo(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            photo.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uint8_t>(40 + x / 20), cv::saturate_cast<uint8_t>(110 + y / 10), 60);
    cv::ellipse(photo, { 170, 120 }, { 260, 110 }, 15, 0, 360, cv::Scalar(40, 120, 225), -1);
    cv::GaussianBlur(photo, photo, cv::Size(), 18);
    cv::Mat truth(size, CV_8U, cv::Scalar(0));
    cv::ellipse(truth, { 470, 380 }, { 170, 130 }, 0, 0, 360, 255, -1);
    cv::ellipse(truth, { 480, 220 }, { 100, 85 }, 0, 0, 360, 255, -1);
    cv::Mat coat(size, CV_8UC3, cv::Scalar(45, 125, 215));
    cv::Mat grain(size, CV_8UC3);
    cv::theRNG().state = 0x5eed;
    cv::randn(grain, 0, 14);
    cv::add(coat, grain, coat);
    coat.copyTo(photo, truth);
    cv::circle(photo, { 450, 210 }, 10, cv::Scalar(20, 20, 20), -1);
    cv::circle(photo, { 515, 210 }, 10, cv::Scalar(20, 20, 20), -1);
    cv::Mat bgra;
    cv::cvtColor(photo, bgra, cv::COLOR_BGR2BGRA);

    double const sticker = iou(sticker_over_photo(segment_photo(bgra), size), truth);
    EXPECT_GE(sticker, 0.85);
}

// One of scikit-image's sample photos (Debian: python3-skimage) as BGR and BGRA; empty when
// the package is not installed.
struct SamplePhoto {
    cv::Mat bgr, bgra;
};

SamplePhoto sample_photo(std::string const& name)
{
    SamplePhoto out;
    out.bgr = cv::imread("/usr/lib/python3/dist-packages/skimage/data/" + name + ".png", cv::IMREAD_COLOR);
    if (!out.bgr.empty())
        cv::cvtColor(out.bgr, out.bgra, cv::COLOR_BGR2BGRA);
    return out;
}

TEST(MakeCandidates, TheStickerKeepsTheWholeSubjectOfARealPhotoInOnePiece)
{
    // scikit-image's sample photos (Debian: python3-skimage), and places in them that the
    // sticker must keep, all in one piece; with `strokes`, also after a cut again with them.
    struct Case {
        char const* name;
        std::vector<cv::Point> kept;
        char const* why;
        std::vector<Mark> strokes;
    };
    Case const cases[] = {
        // A face above an orange suit, parted from it by a black neck ring of the colour of
        // the stand and helmet beside her: face, ring, suit; a stroke takes away the flag.
        { "astronaut", { { 225, 120 }, { 225, 205 }, { 170, 380 } }, "one person, not a head floating over a suit",
            { Mark { false, 20, { { 30, 100 }, { 40, 200 }, { 50, 300 } } } } },
        // A cat's face running out of the top, its left ear out of focus: face, ear.
        { "chelsea", { { 220, 150 }, { 75, 20 } }, "the ear running out at the top stays", {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SamplePhoto const sample = sample_photo(c.name);
        cv::Mat const& photo = sample.bgr;
        cv::Mat const& bgra = sample.bgra;
        if (photo.empty())
            GTEST_SKIP() << "no sample photos (Debian: python3-skimage)";
        auto const expect_one_piece = [&](Segmentation const& cut, char const* when) {
            cv::Mat const sticker = sticker_over_photo(cut, photo.size()) >= 128;
            cv::Mat pieces;
            cv::connectedComponents(sticker, pieces, 8);
            int const first = pieces.at<int>(c.kept.front());
            EXPECT_NE(first, 0) << when;
            for (auto const& place : c.kept)
                EXPECT_EQ(pieces.at<int>(place), first) << c.why << " at " << place << ", " << when;
        };
        CutMemory memory;
        expect_one_piece(segment_photo(bgra, {}, &memory), "first cut");
        if (!c.strokes.empty())
            expect_one_piece(segment_photo(bgra, c.strokes, &memory), "cut again with a stroke elsewhere");
    }
}

TEST(MakeCandidates, ACandidateOfARealPhotoKeepsAllOfTheSubjectAndNoneOfItsGround)
{
    // The tight cut leaves out the backdrop the sticker took in, not the parts of the subject
    // in colours other than its middle's; the sticker carries no lawn where the tight cut shows
    // the subject can be cut without it.
    struct Case {
        char const* name;
        char const* candidate;
        std::vector<cv::Point> kept, left_out;
        char const* why;
    };
    Case const cases[] = {
        { "astronaut", "tight", { { 225, 120 }, { 225, 205 }, { 170, 380 } }, { { 20, 150 }, { 480, 120 } }, "a head, a neck ring and a suit; no flag, no shuttle" },
        { "coffee", "tight", { { 187, 120 }, { 117, 253 }, { 292, 145 } }, { { 533, 53 }, { 30, 380 } }, "the coffee, the cup's white rim and its saucer; no table" },
        { "camera", "sticker", { { 213, 92 }, { 107, 316 } }, { { 469, 358 }, { 400, 470 } }, "a man at his camera; no lawn" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SamplePhoto const sample = sample_photo(c.name);
        cv::Mat const& photo = sample.bgr;
        cv::Mat const& bgra = sample.bgra;
        if (photo.empty())
            GTEST_SKIP() << "no sample photos (Debian: python3-skimage)";
        Segmentation cut = segment_photo(bgra);
        if (std::string(c.candidate) == "tight")
            cut.sticker = cut.tight;
        cv::Mat const alpha = sticker_over_photo(cut, photo.size());
        for (auto const& place : c.kept)
            EXPECT_GE(alpha.at<uint8_t>(place), 128) << c.candidate << ", " << c.why << ": kept at " << place;
        for (auto const& place : c.left_out)
            EXPECT_LT(alpha.at<uint8_t>(place), 128) << c.candidate << ", " << c.why << ": left out at " << place;
    }
}

TEST(MakeCandidates, KeepsAPicturesOwnTransparencyForTheSticker)
{
    // A shape with a half-clear rim and a clear hole, on a transparent ground whose hidden
    // colour is a loud magenta that must not show.
    cv::Mat picture(400, 500, CV_8UC4, cv::Scalar(255, 0, 255, 0));
    cv::circle(picture, { 250, 200 }, 150, cv::Scalar(40, 140, 230, 120), -1);
    cv::circle(picture, { 250, 200 }, 140, cv::Scalar(40, 140, 230, 255), -1);
    cv::circle(picture, { 250, 200 }, 30, cv::Scalar(255, 0, 255, 0), -1);

    auto const candidates = make_candidates(picture);
    ASSERT_EQ(candidates.size(), 3u);
    cv::Mat const sticker = candidates[0].picture;
    cv::Mat const alpha = alpha_of(sticker);
    // Cut to the shape: 300 px across plus the margin, not scaled.
    EXPECT_NEAR(sticker.cols, 300 + 2 * 15, 6);
    EXPECT_NEAR(sticker.rows, 300 + 2 * 15, 6);
    cv::Point const centre(sticker.cols / 2, sticker.rows / 2);
    EXPECT_EQ(alpha.at<uint8_t>(centre), 0) << "the hole stays clear";
    EXPECT_EQ(alpha.at<uint8_t>(centre + cv::Point(100, 0)), 255);
    EXPECT_NEAR(alpha.at<uint8_t>(centre + cv::Point(145, 0)), 120, 3) << "the rim keeps its own alpha";
}

TEST(MakeCandidates, GivesTheSameAnswerWhenTwoRunAtOnce)
{
    Photo const photo = synthetic_photo({ 640, 480 });
    auto const alone = make_candidates(photo.bgra);
    auto first = std::async(std::launch::async, [&] { return make_candidates(photo.bgra); });
    auto second = std::async(std::launch::async, [&] { return make_candidates(photo.bgra); });
    for (auto const& together : { first.get(), second.get() }) {
        ASSERT_EQ(together.size(), alone.size());
        for (size_t i = 0; i < alone.size(); ++i) {
            ASSERT_EQ(together[i].picture.size(), alone[i].picture.size());
            EXPECT_EQ(cv::norm(together[i].picture, alone[i].picture, cv::NORM_INF), 0.0) << alone[i].key;
        }
    }
}

cv::Mat decoded_png(std::vector<unsigned char> const& bytes)
{
    return cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
}

// The alpha of what shows: the pictures' hidden colours are cleared in the PNGs.
double alpha_difference(cv::Mat const& a, cv::Mat const& b)
{
    return a.size() == b.size() ? cv::norm(alpha_of(a), alpha_of(b), cv::NORM_INF) : 255.0;
}

TEST(EncodeCandidates, GivesEachCandidateItsOwnPictureOutlineAndPreview)
{
    Photo const photo = synthetic_photo({ 600, 400 });
    auto const candidates = make_candidates(photo.bgra);
    auto const encoded = encode_candidates(candidates);
    ASSERT_EQ(encoded.size(), candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i) {
        SCOPED_TRACE(candidates[i].key);
        EXPECT_EQ(alpha_difference(decoded_png(encoded[i].picture), candidates[i].picture), 0.0);
        EXPECT_EQ(alpha_difference(decoded_png(encoded[i].outline), candidates[i].outline), 0.0);
        EXPECT_EQ(alpha_difference(decoded_png(encoded[i].preview), preview_of(candidates[i].picture)), 0.0);
    }
}

TEST(PreviewOf, ShrinksToTheCardSizeAndNeverEnlarges)
{
    struct Case {
        cv::Size size, expected;
    };
    Case const cases[] = {
        { { 768, 384 }, { 256, 128 } },
        { { 300, 600 }, { 128, 256 } },
        { { 200, 100 }, { 200, 100 } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(preview_of(cv::Mat(c.size, CV_8UC4, cv::Scalar::all(9))).size(), c.expected);
}

}

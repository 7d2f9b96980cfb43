// Every motion on three subjects (an animal from the side, a face, a round body), measured on the
// painter's frames: the body itself moves (what is left after fitting each frame's silhouette to
// the first one's by the best affine map), sleep lies low, and today's guarantees hold: a seamless
// loop, a clear frame edge, nothing under the feet, a steady ground line, clean edges.

#include "render/frame_painter.h"
#include "render/motion.h"
#include "render_shapes.h"

#include <gtest/gtest.h>
#include <map>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

namespace zub::render {
namespace {

using testing::Subject;

constexpr int frame_size = 384;
constexpr int measure_size = 192; // px the silhouettes are compared at

cv::Mat alpha_of(cv::Mat const& bgra)
{
    cv::Mat alpha;
    cv::extractChannel(bgra, alpha, 3);
    return alpha;
}

// The pet's own silhouette, without the marks drifting over it: the largest solid piece.
cv::Mat silhouette(cv::Mat const& frame)
{
    cv::Mat labels;
    cv::Mat stats;
    cv::Mat centroids;
    int const count = cv::connectedComponentsWithStats(alpha_of(frame) > 128, labels, stats, centroids, 8, CV_32S);
    int largest = 1;
    for (int label = 2; label < count; ++label)
        if (stats.at<int>(label, cv::CC_STAT_AREA) > stats.at<int>(largest, cv::CC_STAT_AREA))
            largest = label;
    cv::Mat shape = labels == largest;
    cv::Mat small;
    cv::resize(shape, small, cv::Size(measure_size, measure_size), 0, 0, cv::INTER_AREA);
    small.convertTo(small, CV_32F, 1.0 / 255);
    return small;
}

double intersection_over_union(cv::Mat const& a, cv::Mat const& b)
{
    cv::Mat const in_a = a > 0.5;
    cv::Mat const in_b = b > 0.5;
    double const both = cv::countNonZero(in_a & in_b);
    double const either = cv::countNonZero(in_a | in_b);
    return either > 0 ? both / either : 1;
}

// 1 - IoU after mapping `shape` onto `first` by the best affine map: about 0 for a rigid sticker
// that is only moved, turned or stretched.
double residual_after_affine_fit(cv::Mat const& first, cv::Mat const& shape)
{
    // Start from the map that matches the centres and spreads, then refine by ECC.
    cv::Moments const a = cv::moments(first);
    cv::Moments const b = cv::moments(shape);
    double const sx = std::sqrt((b.mu20 / b.m00) / std::max(1e-9, a.mu20 / a.m00));
    double const sy = std::sqrt((b.mu02 / b.m00) / std::max(1e-9, a.mu02 / a.m00));
    cv::Mat warp = (cv::Mat_<float>(2, 3) << sx, 0, b.m10 / b.m00 - sx * a.m10 / a.m00, 0, sy, b.m01 / b.m00 - sy * a.m01 / a.m00);
    try {
        cv::findTransformECC(first, shape, warp, cv::MOTION_AFFINE,
            cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 200, 1e-6), cv::noArray(), 5);
    } catch (cv::Exception const&) {
        // No convergence: the moment match stands.
    }
    cv::Mat aligned;
    cv::warpAffine(shape, aligned, warp, first.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
    return 1 - intersection_over_union(first, aligned);
}

double height_over_width(cv::Mat const& shape)
{
    cv::Rect const box = cv::boundingRect(shape > 0.5);
    return static_cast<double>(box.height) / box.width;
}

int lowest_row(cv::Mat const& frame, int least_alpha = 128)
{
    cv::Rect const box = cv::boundingRect(alpha_of(frame) >= least_alpha);
    return box.y + box.height - 1;
}

double mean_difference(cv::Mat const& a, cv::Mat const& b)
{
    cv::Mat difference;
    cv::absdiff(a, b, difference);
    cv::Scalar const mean = cv::mean(difference);
    return (mean[0] + mean[1] + mean[2] + mean[3]) / 4;
}

// A premultiplied pixel never has more colour than alpha; and the soft rim of a one-colour body
// keeps that colour, with no dark or light fringe from the clear background.
struct Rim {
    bool premultiplied = true;
    cv::Vec3d colour_sum;
    int pixels = 0;
};

void add_rim(cv::Mat const& frame, Rim& rim)
{
    // Only the pet's own rim: the marks over it have their own colours.
    cv::Mat pet = alpha_of(frame) > 128;
    cv::Mat labels;
    cv::Mat stats;
    cv::Mat centroids;
    int const count = cv::connectedComponentsWithStats(pet, labels, stats, centroids, 8, CV_32S);
    int largest = 1;
    for (int label = 2; label < count; ++label)
        if (stats.at<int>(label, cv::CC_STAT_AREA) > stats.at<int>(largest, cv::CC_STAT_AREA))
            largest = label;
    cv::dilate(labels == largest, pet, cv::Mat::ones(7, 7, CV_8UC1));
    for (int y = 0; y < frame.rows; ++y) {
        auto const* row = frame.ptr<cv::Vec4b>(y);
        auto const* near_pet = pet.ptr<unsigned char>(y);
        for (int x = 0; x < frame.cols; ++x) {
            auto const& pixel = row[x];
            if (pixel[0] > pixel[3] || pixel[1] > pixel[3] || pixel[2] > pixel[3])
                rim.premultiplied = false;
            if (pixel[3] < 16 || pixel[3] > 128 || !near_pet[x])
                continue;
            for (int c = 0; c < 3; ++c)
                rim.colour_sum[c] += 255.0 * pixel[c] / pixel[3];
            ++rim.pixels;
        }
    }
}

struct Painted {
    std::vector<cv::Mat> frames;
    std::vector<cv::Mat> shapes;
};

// Each subject's frames of each motion, painted once for all the checks.
Painted const& painted(Subject const& subject, Motion const& motion)
{
    static std::map<std::string, Painted> cache;
    std::string const key = subject.name + "/" + std::string(motion.key);
    auto found = cache.find(key);
    if (found != cache.end())
        return found->second;
    static std::map<std::string, FramePainter> painters;
    auto painter = painters.find(subject.name);
    if (painter == painters.end()) {
        auto created = FramePainter::create(subject.picture, frame_size);
        EXPECT_TRUE(created) << created.error();
        painter = painters.emplace(subject.name, *created).first;
    }
    Painted result;
    int const frames = frame_count(motion);
    for (int index = 0; index < frames; ++index) {
        result.frames.push_back(painter->second.paint(motion, static_cast<double>(index) / frames));
        result.shapes.push_back(silhouette(result.frames.back()));
    }
    return cache.emplace(key, std::move(result)).first->second;
}

Subject const& subject_named(std::string const& name)
{
    static std::vector<Subject> const all = testing::subjects();
    return *std::ranges::find(all, name, &Subject::name);
}

// The body must move by at least this much for each motion (largest residual over the loop); a
// motion not named only has to stay clean. Motions that hop leave the ground on purpose.
struct Expectation {
    std::map<std::string_view, double> least_residual;
};

std::map<std::string, Expectation> const expectations {
    { "side_animal", { { { "walk", 0.06 }, { "run", 0.06 }, { "eat", 0.06 }, { "shake", 0.06 }, { "stretch", 0.06 }, { "sleep", 0.06 }, { "look", 0.02 }, { "jump", 0.03 } } } },
    { "face", { { { "walk", 0.02 }, { "run", 0.02 }, { "eat", 0.02 }, { "shake", 0.01 }, { "stretch", 0.01 }, { "look", 0.02 }, { "sleep", 0.02 } } } },
    { "round_body", { { { "walk", 0.02 }, { "run", 0.02 }, { "eat", 0.02 }, { "shake", 0.01 }, { "stretch", 0.01 }, { "look", 0.02 }, { "sleep", 0.02 } } } },
};

bool hops(std::string_view key)
{
    return key == "jump" || key == "happy" || key == "click";
}

struct Case {
    std::string subject;
    std::string motion;
};

std::vector<Case> every_case()
{
    std::vector<Case> cases;
    for (auto const& subject : testing::subjects())
        for (auto const& motion : motions())
            cases.push_back({ subject.name, std::string(motion.key) });
    return cases;
}

class BodyMotion : public ::testing::TestWithParam<Case> { };

TEST_P(BodyMotion, MovesTheBodyAndKeepsTheClipClean)
{
    Subject const& subject = subject_named(GetParam().subject);
    Motion const& motion = *find_motion(GetParam().motion);
    Painted const& clip = painted(subject, motion);
    int const frames = static_cast<int>(clip.frames.size());

    double largest_residual = 0;
    double largest_step = 0;
    // The ground line: the feet's lowest solid row, and the faintest trace of their rim.
    int const ground = lowest_row(clip.frames.front());
    int const floor = lowest_row(clip.frames.front(), 1);
    Rim rim;
    for (int index = 0; index < frames; ++index) {
        cv::Mat const& frame = clip.frames[index];
        SCOPED_TRACE("frame " + std::to_string(index));
        largest_residual = std::max(largest_residual, residual_after_affine_fit(clip.shapes.front(), clip.shapes[index]));
        if (index > 0)
            largest_step = std::max(largest_step, mean_difference(clip.frames[index - 1], frame));
        add_rim(frame, rim);

        cv::Mat const alpha = alpha_of(frame);
        cv::Mat edge = alpha.clone();
        edge(cv::Rect(2, 2, alpha.cols - 4, alpha.rows - 4)).setTo(0);
        EXPECT_EQ(cv::countNonZero(edge), 0) << "touches the frame's edge";
        EXPECT_LE(lowest_row(frame, 1), floor + 1) << "painted under the feet";
        if (!hops(motion.key)) {
            EXPECT_NEAR(lowest_row(frame), ground, 2) << "the ground line moved";
        }
    }
    double const seam = mean_difference(clip.frames.back(), clip.frames.front());
    EXPECT_LE(seam, largest_step * 1.25 + 0.05) << "the loop jumps at its seam; largest step " << largest_step;
    EXPECT_TRUE(rim.premultiplied);
    ASSERT_GT(rim.pixels, 100);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(rim.colour_sum[c] / rim.pixels, testing::fur[c], 24) << "rim colour, channel " << c;

    auto const& least = expectations.at(subject.name).least_residual;
    if (auto wanted = least.find(motion.key); wanted != least.end()) {
        EXPECT_GE(largest_residual, wanted->second) << "the body hardly moves";
    }
    RecordProperty("largest_residual", std::to_string(largest_residual));
    std::printf("%-11s %-8s largest residual %.3f\n", subject.name.c_str(), std::string(motion.key).c_str(), largest_residual);
}

INSTANTIATE_TEST_SUITE_P(MotionsAndShapes, BodyMotion, ::testing::ValuesIn(every_case()),
    [](auto const& info) { return info.param.subject + "_" + info.param.motion; });

// Asleep, every subject lies lower and wider: its height over width drops by at least a quarter.
TEST(SleepPose, LiesLowerAndWiderThanIdle)
{
    for (auto const& subject : testing::subjects()) {
        SCOPED_TRACE(subject.name);
        double const idle = height_over_width(painted(subject, *find_motion("idle")).shapes.front());
        for (auto const& shape : painted(subject, *find_motion("sleep")).shapes)
            EXPECT_LE(height_over_width(shape), 0.75 * idle);
    }
}

// The measure itself: a sticker only moved, turned and stretched leaves about nothing.
TEST(AffineResidual, IsAboutZeroForARigidSticker)
{
    for (auto const& subject : testing::subjects()) {
        SCOPED_TRACE(subject.name);
        cv::Mat const first = painted(subject, *find_motion("idle")).frames.front();
        cv::Mat warp = cv::getRotationMatrix2D(cv::Point2f(192, 300), 9, 1.0);
        warp.at<double>(0, 0) *= 1.12;
        warp.at<double>(0, 2) += 14;
        warp.at<double>(1, 2) -= 20;
        cv::Mat moved;
        cv::warpAffine(first, moved, warp, first.size());
        double const residual = residual_after_affine_fit(silhouette(first), silhouette(moved));
        std::printf("%-11s rigid sticker residual %.3f\n", subject.name.c_str(), residual);
        EXPECT_LT(residual, 0.03);
    }
}

}
}

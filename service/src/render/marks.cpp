/*
 * Draws small shapes over a premultiplied BGRA frame. Each shape is an outline in units of the
 * mark's size, scaled to fixed-point pixel positions and painted as an anti-aliased coverage mask.
 * The mask covers only the part of the frame around the mark, and its values, weighted by opacity,
 * blend the colour into that part.
 */
#include "render/marks.h"

#include <cmath>
#include <numbers>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace zub::render {

namespace {

// OpenCV takes coordinates with 4 fractional bits, so points are placed to a sixteenth of a pixel
// and slow marks glide instead of jumping.
constexpr int subpixel_bits = 4;
constexpr double subpixel = 1 << subpixel_bits;

// Outlines in units of the mark's size, centred on 0, 0; y points down.
std::vector<cv::Point2d> heart_outline()
{
    // The curve spans -16 to 16 across, so dividing by 34 keeps it within half a unit of the
    // centre. Its y points up and is negated; the shift of 0.05 centres it: the lower tip, at y =
    // -17, lands at 0.5 - 0.05 = 0.45.
    std::vector<cv::Point2d> points;
    for (int step = 0; step < 48; ++step) {
        double const t = 2 * std::numbers::pi * step / 48;
        double const x = 16 * std::pow(std::sin(t), 3);
        double const y = 13 * std::cos(t) - 5 * std::cos(2 * t) - 2 * std::cos(3 * t) - std::cos(4 * t);
        points.emplace_back(x / 34, -y / 34 - 0.05);
    }
    return points;
}

std::vector<cv::Point2d> spark_outline()
{
    std::vector<cv::Point2d> points;
    // Steps of 45 degrees, starting straight up, alternate between long tips and short notches,
    // which makes a star with four points.
    for (int step = 0; step < 8; ++step) {
        double const angle = std::numbers::pi / 4 * step - std::numbers::pi / 2;
        double const radius = step % 2 == 0 ? 0.5 : 0.14;
        points.emplace_back(radius * std::cos(angle), radius * std::sin(angle));
    }
    return points;
}

// Corners in the order of writing; the three lines between them form the letter.
std::vector<cv::Point2d> const z_stroke { { -0.36, -0.42 }, { 0.36, -0.42 }, { -0.36, 0.42 }, { 0.36, 0.42 } };

std::vector<cv::Point> placed(std::vector<cv::Point2d> const& outline, cv::Point2d offset, double size)
{
    std::vector<cv::Point> points;
    // An offset of 10 and a point at 0.5 with size 20 give 20 pixels, stored as 320.
    for (auto const& point : outline)
        points.emplace_back(cvRound((offset.x + point.x * size) * subpixel), cvRound((offset.y + point.y * size) * subpixel));
    return points;
}

}

void draw_mark(cv::Mat& frame, MarkShape shape, cv::Point2d centre, double size, cv::Vec4b straight_bgra, double opacity)
{
    // The outlines stay within half the size of the centre, so this margin also holds the stroke's
    // thickness and its soft edges. The intersection keeps a mark that is partly outside from
    // writing beyond the frame.
    int const reach = static_cast<int>(std::ceil(size)) + 2;
    cv::Rect const area = cv::Rect(cvFloor(centre.x) - reach, cvFloor(centre.y) - reach, 2 * reach, 2 * reach)
        & cv::Rect(0, 0, frame.cols, frame.rows);
    if (area.empty() || opacity <= 0)
        return;

    cv::Mat coverage(area.size(), CV_8UC1, cv::Scalar(0));
    // Relative to the clipped area, not the full one, so a mark cut by the frame's edge keeps its
    // place.
    cv::Point2d const local = centre - cv::Point2d(area.x, area.y);
    switch (shape) {
    case MarkShape::letter_z: {
        std::vector<std::vector<cv::Point>> const lines { placed(z_stroke, local, size) };
        // At least 2 pixels, so that a small letter stays readable.
        int const thickness = std::max(2, cvRound(size * 0.17));
        // The outline is left open, as closing it would add a line from the last corner back to
        // the first.
        cv::polylines(coverage, lines, false, cv::Scalar(255), thickness, cv::LINE_AA, subpixel_bits);
        break;
    }
    case MarkShape::heart:
        cv::fillPoly(coverage, std::vector { placed(heart_outline(), local, size) }, cv::Scalar(255), cv::LINE_AA, subpixel_bits);
        break;
    case MarkShape::spark:
        cv::fillPoly(coverage, std::vector { placed(spark_outline(), local, size) }, cv::Scalar(255), cv::LINE_AA, subpixel_bits);
        break;
    }

    // The colour's own alpha and the opacity multiply: 204 at opacity 0.5 gives 0.4.
    double const strength = opacity * straight_bgra[3] / 255.0;
    for (int y = 0; y < area.height; ++y) {
        auto const* cover = coverage.ptr<unsigned char>(y);
        auto* out = frame.ptr<cv::Vec4b>(area.y + y) + area.x;
        for (int x = 0; x < area.width; ++x) {
            double const alpha = cover[x] / 255.0 * strength;
            if (alpha <= 0)
                continue;
            // Multiplying the straight colour by alpha makes it premultiplied like the frame, so
            // the two can be added. Full coverage at strength 0.4 over a clear pixel turns a
            // channel of 200 into 80 and alpha into 102.
            for (int c = 0; c < 3; ++c)
                out[x][c] = static_cast<unsigned char>(cvRound(straight_bgra[c] * alpha + out[x][c] * (1 - alpha)));
            out[x][3] = static_cast<unsigned char>(cvRound(255 * alpha + out[x][3] * (1 - alpha)));
        }
    }
}

}

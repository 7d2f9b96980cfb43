#include "render/frame_painter.h"

#include "render/alpha.h"
#include "render/marks.h"

#include <cmath>
#include <numbers>
#include <opencv2/imgproc.hpp>

namespace zub::render {

namespace {

constexpr double pet_share = 0.62; // of the frame, for the pet's longer side at rest
constexpr double ground_line = 0.88; // of the frame, from its top
constexpr int visible_alpha = 8; // pixels fainter than this are left out of the fitting box
constexpr double hinge_band = 0.15; // of the pet's height: how soft the bend's hinge is
constexpr double head_share = 0.4; // of the pet's height, from the top: where its head is looked for

double radians(double degrees)
{
    return degrees * std::numbers::pi / 180;
}

double smoothstep(double x)
{
    x = std::clamp(x, 0.0, 1.0);
    return x * x * (3 - 2 * x);
}

}

Expected<FramePainter> FramePainter::create(cv::Mat const& pet_bgra, int frame_size)
{
    if (pet_bgra.empty())
        return Error { "the pet picture is empty" };
    if (pet_bgra.type() != CV_8UC4)
        return Error { "the pet picture is not BGRA" };

    std::vector<cv::Mat> planes;
    cv::split(pet_bgra, planes);
    cv::Mat visible = planes[3] >= visible_alpha;
    cv::Rect const box = cv::boundingRect(visible);
    if (box.empty())
        return Error { "the pet picture has no visible pixels" };

    FramePainter painter;
    painter.m_size = frame_size;
    painter.m_mirrored = faces_left(planes[3](box));
    cv::Mat visible_pet = premultiplied(pet_bgra(box));
    if (painter.m_mirrored)
        cv::flip(visible_pet, visible_pet, 1);
    double const scale = pet_share * frame_size / std::max(box.width, box.height);
    cv::Size const fitted(std::max(1, cvRound(box.width * scale)), std::max(1, cvRound(box.height * scale)));
    cv::resize(visible_pet, painter.m_pet, fitted, 0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    painter.m_ground = cv::Point2d(frame_size / 2.0, ground_line * frame_size);
    return painter;
}

cv::Mat FramePainter::paint(Motion const& motion, double time) const
{
    Pose const pose = pose_at(motion, time);
    cv::Mat frame;
    warp_pet(motion, pose, frame);
    draw_marks(motion, time, frame);
    if (m_mirrored)
        cv::flip(frame, frame, 1);
    return frame;
}

bool faces_left(cv::Mat const& alpha_of_visible_box)
{
    cv::Mat const head = alpha_of_visible_box.rowRange(0, std::max(1, cvRound(alpha_of_visible_box.rows * head_share)));
    cv::Moments const mass = cv::moments(head, false);
    if (mass.m00 <= 0)
        return false;
    return mass.m10 / mass.m00 < (alpha_of_visible_box.cols - 1) / 2.0;
}

void FramePainter::warp_pet(Motion const& motion, Pose const& pose, cv::Mat& frame) const
{
    // For every frame pixel, the pet pixel that lands there: undo the whole-body motion (about
    // the feet), then the bend of the upper body (about the hinge).
    double const height = m_pet.rows;
    cv::Point2d const feet(m_pet.cols / 2.0, height);
    cv::Point2d const hinge(m_pet.cols / 2.0, motion.hinge * height);
    cv::Point2d const origin = m_ground + cv::Point2d(pose[Channel::translate_x], pose[Channel::translate_y]) * height;
    double const turn = radians(pose[Channel::rotate]);
    double const turn_cos = std::cos(turn);
    double const turn_sin = std::sin(turn);
    // A turn round passes the width through zero; keep the division finite.
    double const scale_x = std::copysign(std::max(std::abs(pose[Channel::scale_x]), 0.02), pose[Channel::scale_x]);
    double const scale_y = pose[Channel::scale_y];
    double const bend = radians(pose[Channel::bend]);
    double const lean = pose[Channel::lean] * height;
    double const band = hinge_band * height;

    // Fully above the hinge band the whole bend applies, below it none; only the band between
    // needs its own angle per pixel.
    double const full_cos = std::cos(-bend);
    double const full_sin = std::sin(-bend);
    cv::Mat map_x(m_size, m_size, CV_32FC1);
    cv::Mat map_y(m_size, m_size, CV_32FC1);
    for (int y = 0; y < m_size; ++y) {
        auto* out_x = map_x.ptr<float>(y);
        auto* out_y = map_y.ptr<float>(y);
        for (int x = 0; x < m_size; ++x) {
            double const dx = x - origin.x;
            double const dy = y - origin.y;
            double const body_x = (turn_cos * dx + turn_sin * dy) / scale_x + feet.x;
            double const body_y = (-turn_sin * dx + turn_cos * dy) / scale_y + feet.y;
            double const upper = smoothstep((hinge.y + band - body_y) / (2 * band));
            if (upper <= 0) {
                out_x[x] = static_cast<float>(body_x);
                out_y[x] = static_cast<float>(body_y);
                continue;
            }
            double const ex = body_x - lean * upper - hinge.x;
            double const ey = body_y - hinge.y;
            double bend_cos = full_cos;
            double bend_sin = full_sin;
            if (upper < 1) {
                bend_cos = std::cos(-bend * upper);
                bend_sin = std::sin(-bend * upper);
            }
            out_x[x] = static_cast<float>(bend_cos * ex - bend_sin * ey + hinge.x);
            out_y[x] = static_cast<float>(bend_sin * ex + bend_cos * ey + hinge.y);
        }
    }
    cv::remap(m_pet, frame, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
}

void FramePainter::draw_marks(Motion const& motion, double time, cv::Mat& frame) const
{
    double const height = m_pet.rows;
    cv::Point2d const box_corner = m_ground - cv::Point2d(m_pet.cols / 2.0, height);
    for (auto const& mark : motion.marks) {
        MarkState const state = mark_at(mark, time);
        cv::Point2d const centre = box_corner + cv::Point2d(state.x * m_pet.cols, state.y * height);
        auto const& colour = mark.bgra;
        draw_mark(frame, mark.shape, centre, mark.size * height * state.scale,
            cv::Vec4b(colour[0], colour[1], colour[2], colour[3]), state.opacity);
    }
}

}

/*
 * Prepares a pet picture once and then paints any moment of a motion from it. Creation crops,
 * turns the pet to face right, scales it, and derives rig, handles and mesh from the scaled alpha,
 * in that order. Painting works on a copy of the mesh points: the pose moves the handles, the
 * points follow, the result is set on the ground line, and the picture is drawn through it with
 * the marks on top. The prepared state is not changed by painting, so frames do not depend on each
 * other or on their order.
 */
#include "render/frame_painter.h"

#include "render/alpha.h"
#include "render/marks.h"

#include <chrono>
#include <cmath>
#include <numbers>
#include <opencv2/imgproc.hpp>

namespace zub::render {

namespace {

constexpr double pet_share = 0.62; // of the frame, for the pet's longer side at rest
constexpr double ground_line = 0.88; // of the frame, from its top
constexpr int visible_alpha = 8; // pixels fainter than this are left out of the fitting box
constexpr double head_share = 0.4; // of the pet's height, from the top: where its head is looked for
constexpr int mesh_cell = 6; // px of the fitted pet

double seconds_now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Where pieces overlap, the head lies over the legs and the legs over the body: each triangle
// belongs to the part of the handle nearest to it.
int layer_of(Part part)
{
    switch (part) {
    case Part::head:
    case Part::neck:
        return 2;
    case Part::knee:
    case Part::foot:
        return 1;
    default:
        return 0;
    }
}

// Sorts triangles from the lowest layer to the highest; the stable sort keeps the mesh's order
// within a layer. Only the triangle list changes, so point indices stay valid.
void order_by_layer(Mesh& mesh, std::vector<Handle> const& handles)
{
    std::vector<std::pair<int, cv::Vec3i>> layered;
    for (auto const& triangle : mesh.triangles) {
        cv::Point2d const middle = (cv::Point2d(mesh.points[triangle[0]]) + cv::Point2d(mesh.points[triangle[1]]) + cv::Point2d(mesh.points[triangle[2]])) / 3;
        // Squared distances are enough to find the nearest. Without handles the search returns the
        // end, and the triangle goes to layer 0.
        auto const nearest = std::ranges::min_element(handles, {}, [&](Handle const& handle) {
            cv::Point2d const d = handle.rest - middle;
            return d.dot(d);
        });
        layered.emplace_back(nearest == handles.end() ? 0 : layer_of(nearest->part), triangle);
    }
    std::ranges::stable_sort(layered, {}, &std::pair<int, cv::Vec3i>::first);
    for (std::size_t index = 0; index < layered.size(); ++index)
        mesh.triangles[index] = layered[index].second;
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
    // The threshold only decides the box: stray faint pixels cannot widen it, but fainter pixels
    // inside it are kept.
    cv::Mat visible = planes[3] >= visible_alpha;
    cv::Rect const box = cv::boundingRect(visible);
    if (box.empty())
        return Error { "the pet picture has no visible pixels" };

    FramePainter painter;
    painter.m_size = frame_size;
    // The direction is settled before the rig is sought, because rig, handles and mesh must all
    // describe the picture as turned.
    painter.m_mirrored = faces_left(planes[3](box));
    cv::Mat visible_pet = premultiplied(pet_bgra(box));
    if (painter.m_mirrored)
        cv::flip(visible_pet, visible_pet, 1);
    // The longer side decides: a 400 by 300 box in a 512 frame gets 0.62 * 512 / 400 = 0.7936 and
    // becomes 317 by 238. The floor of 1 keeps a very thin pet from rounding to an empty picture.
    double const scale = pet_share * frame_size / std::max(box.width, box.height);
    cv::Size const fitted(std::max(1, cvRound(box.width * scale)), std::max(1, cvRound(box.height * scale)));
    cv::resize(visible_pet, painter.m_pet, fitted, 0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    painter.m_ground = cv::Point2d(frame_size / 2.0, ground_line * frame_size);

    cv::Mat alpha;
    cv::extractChannel(painter.m_pet, alpha, 3);
    painter.m_rig = find_rig(alpha);
    painter.m_handles = handles_of(painter.m_rig);
    painter.m_mesh = silhouette_mesh(alpha, mesh_cell);
    order_by_layer(painter.m_mesh, painter.m_handles);
    return painter;
}

cv::Mat FramePainter::paint(Motion const& motion, double time, Times* times) const
{
    double const start = seconds_now();
    Pose const pose = pose_at(motion, time);
    auto const targets = posed_handles(m_rig, m_handles, pose, wave_phase(motion, time));
    // Each frame starts from the resting points, so bending does not add up from frame to frame.
    std::vector<cv::Point2f> moved = m_mesh.points;
    follow_handles(m_handles, targets, moved);
    place_in_frame(m_rig, pose, m_ground, m_mesh.points, moved);
    double const deformed = seconds_now();

    cv::Mat frame = draw_through_mesh(m_pet, m_mesh, moved, m_size);
    // Marks go on before the frame is turned back, so they keep their place relative to the pet's
    // head.
    draw_marks(motion, time, frame);
    if (m_mirrored)
        cv::flip(frame, frame, 1);
    // Adds to the given totals instead of setting them, so one object can collect a whole clip.
    if (times) {
        times->deforming += deformed - start;
        times->drawing += seconds_now() - deformed;
    }
    return frame;
}

bool faces_left(cv::Mat const& alpha_of_visible_box)
{
    // Takes the top 40 percent of the rows, but at least one, since a very flat box could round to
    // none.
    cv::Mat const head = alpha_of_visible_box.rowRange(0, std::max(1, cvRound(alpha_of_visible_box.rows * head_share)));
    cv::Moments const mass = cv::moments(head, false);
    // No alpha in these rows gives no centre to compare, so the pet counts as facing right.
    if (mass.m00 <= 0)
        return false;
    // The alpha-weighted mean column is compared with the middle one: in a box 100 wide the middle
    // is 49.5, so a mean of 40 faces left.
    return mass.m10 / mass.m00 < (alpha_of_visible_box.cols - 1) / 2.0;
}

void FramePainter::draw_marks(Motion const& motion, double time, cv::Mat& frame) const
{
    double const height = m_pet.rows;
    // Top left corner of the resting pet in the frame. A 317 by 238 pet on ground point (256,
    // 450.56) has it at (97.5, 212.56). Mark positions are fractions of this box, and their size a
    // fraction of its height, so they scale with the pet but do not follow its pose.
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

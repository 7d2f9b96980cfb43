/*
 * Covers the non-clear part of a picture with a grid of triangles, then redraws the picture after
 * the grid's points have been displaced. The two steps meet in the point order: entry i of `moved`
 * is the new place of `mesh.points[i]`, so points may move but not be reordered. Drawing runs
 * backwards, from frame pixel to picture point: the triangles only fill two coordinate maps, and
 * one remap at the end fetches the colours.
 */
#include "render/mesh.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace zub::render {

Mesh silhouette_mesh(cv::Mat const& alpha, int cell)
{
    // Rounded up, plus a margin cell on each side: 100 px at a cell of 16 gives 7 + 2 = 9 columns.
    int const columns = (alpha.cols + cell - 1) / cell + 2;
    int const rows = (alpha.rows + cell - 1) / cell + 2;
    // Cells are offset by one, so that the first and last rows and columns are margin.
    cv::Mat used(rows, columns, CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < alpha.rows; ++y) {
        auto const* row = alpha.ptr<unsigned char>(y);
        for (int x = 0; x < alpha.cols; ++x)
            if (row[x])
                used.at<unsigned char>(y / cell + 1, x / cell + 1) = 255;
    }
    // Marks the eight neighbours of each used cell too. The margin cells give this growth room at
    // the picture's borders.
    cv::dilate(used, used, cv::Mat::ones(3, 3, CV_8UC1));

    Mesh mesh;
    std::vector<int> index((rows + 1) * (columns + 1), -1);
    auto const corner = [&](int row, int column) {
        // Neighbouring cells share a corner's point, so moving it moves them together and no gap
        // opens; -1 means not created yet.
        int& slot = index[row * (columns + 1) + column];
        if (slot < 0) {
            slot = static_cast<int>(mesh.points.size());
            // Pixel centres are whole numbers, so the picture's edge lies at -0.5. With a cell of
            // 16, corner column 1 is at -0.5 and column 2 at 15.5, enclosing pixels 0 to 15.
            mesh.points.emplace_back(static_cast<float>((column - 1) * cell - 0.5), static_cast<float>((row - 1) * cell - 0.5));
        }
        return slot;
    };
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column) {
            if (!used.at<unsigned char>(row, column))
                continue;
            int const a = corner(row, column);
            int const b = corner(row, column + 1);
            int const c = corner(row + 1, column + 1);
            int const d = corner(row + 1, column);
            mesh.triangles.emplace_back(a, b, c);
            mesh.triangles.emplace_back(a, c, d);
        }
    return mesh;
}

cv::Mat draw_through_mesh(cv::Mat const& premultiplied_bgra, Mesh const& mesh, std::vector<cv::Point2f> const& moved, int frame_size)
{
    // For each frame pixel, the picture point that lands there; pixels no triangle covers keep a
    // point outside the picture and stay clear.
    cv::Mat map_x(frame_size, frame_size, CV_32FC1, cv::Scalar(-10));
    cv::Mat map_y(frame_size, frame_size, CV_32FC1, cv::Scalar(-10));
    // Where pieces overlap (legs crossing, a head lowered over the body), the clear margin of one
    // must not hide the other: a pixel takes a later triangle's point only if that point is at
    // least as opaque as the one it has.
    cv::Mat covered(frame_size, frame_size, CV_16SC1, cv::Scalar(-1));
    // Alpha of the nearest pixel; margin points beyond the picture count as clear.
    auto const opacity_at = [&](double x, double y) -> short {
        int const column = cvRound(x);
        int const row = cvRound(y);
        if (column < 0 || row < 0 || column >= premultiplied_bgra.cols || row >= premultiplied_bgra.rows)
            return 0;
        return premultiplied_bgra.at<cv::Vec4b>(row, column)[3];
    };
    // A pixel on a shared edge may get a weight just below zero from rounding; without this slack
    // both triangles could reject it.
    constexpr double edge_tolerance = 1e-7;
    for (auto const& triangle : mesh.triangles) {
        cv::Point2d const a(moved[triangle[0]]);
        cv::Point2d const b(moved[triangle[1]]);
        cv::Point2d const c(moved[triangle[2]]);
        // Twice the signed area. The weights divide by it, so its sign cancels and a flipped
        // triangle still draws, while a collapsed one is skipped.
        double const area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        if (std::abs(area) < 1e-9)
            continue;
        cv::Point2d const sa(mesh.points[triangle[0]]);
        cv::Point2d const sb(mesh.points[triangle[1]]);
        cv::Point2d const sc(mesh.points[triangle[2]]);
        int const left = std::max(0, static_cast<int>(std::ceil(std::min({ a.x, b.x, c.x }))));
        int const right = std::min(frame_size - 1, static_cast<int>(std::floor(std::max({ a.x, b.x, c.x }))));
        int const top = std::max(0, static_cast<int>(std::ceil(std::min({ a.y, b.y, c.y }))));
        int const bottom = std::min(frame_size - 1, static_cast<int>(std::floor(std::max({ a.y, b.y, c.y }))));
        for (int y = top; y <= bottom; ++y) {
            auto* out_x = map_x.ptr<float>(y);
            auto* out_y = map_y.ptr<float>(y);
            auto* cover = covered.ptr<short>(y);
            for (int x = left; x <= right; ++x) {
                // Barycentric weights of the pixel's centre.
                double const wb = ((x - a.x) * (c.y - a.y) - (y - a.y) * (c.x - a.x)) / area;
                double const wc = ((b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x)) / area;
                double const wa = 1 - wb - wc;
                if (wa < -edge_tolerance || wb < -edge_tolerance || wc < -edge_tolerance)
                    continue;
                double const source_x = wa * sa.x + wb * sb.x + wc * sc.x;
                double const source_y = wa * sa.y + wb * sb.y + wc * sc.y;
                short const opacity = opacity_at(source_x, source_y);
                // Any point beats the initial -1, even a clear one, and equal opacity goes to the
                // later triangle.
                if (opacity < cover[x])
                    continue;
                cover[x] = opacity;
                out_x[x] = static_cast<float>(source_x);
                out_y[x] = static_cast<float>(source_y);
            }
        }
    }
    cv::Mat frame;
    // At -10 all the pixels that linear sampling blends lie outside the picture, so uncovered
    // pixels come out as zero.
    cv::remap(premultiplied_bgra, frame, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    return frame;
}

}

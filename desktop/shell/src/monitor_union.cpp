/*
 * Works out where a window's top-left corner may go so that the whole window stays inside a union
 * of rectangles, which may overlap or leave gaps. The rectangles' edges form a grid, and prefix
 * sums over it tell in constant time whether a block of cells has a hole. Blocks that are big
 * enough and cannot grow become ranges of corners; a requested corner is then clamped into each
 * range and the closest result wins.
 */
#include "monitor_union.h"

#include <algorithm>
#include <limits>

namespace zub {

namespace {

// The areas' edges cut the plane into cells; a cell lies inside the union or outside it.
struct CellGrid {
    std::vector<int64_t> xs, ys;
    std::vector<int> outside_sums; // (xs.size()) × (ys.size()) prefix sums of cells outside

    explicit CellGrid(std::span<ScreenRect const> areas)
    {
        for (auto const& a : areas) {
            if (a.width == 0 || a.height == 0)
                continue;
            // Widened before adding, since x plus width can pass the 32-bit limit. Two 1920-wide
            // areas side by side give the edges 0, 1920 and 3840 once duplicates are gone.
            xs.insert(xs.end(), { a.x, int64_t(a.x) + a.width });
            ys.insert(ys.end(), { a.y, int64_t(a.y) + a.height });
        }
        for (auto* edges : { &xs, &ys }) {
            std::sort(edges->begin(), edges->end());
            edges->erase(std::unique(edges->begin(), edges->end()), edges->end());
        }
        if (xs.size() < 2 || ys.size() < 2)
            return;
        auto const stride = ys.size();
        // Row 0 and column 0 stay zero, so the sums below and in covered() need no special case at
        // the grid's border.
        outside_sums.assign(xs.size() * stride, 0);
        for (size_t i = 0; i + 1 < xs.size(); ++i) {
            for (size_t j = 0; j + 1 < ys.size(); ++j) {
                // No edge runs through the middle of a cell, so a cell is inside the union exactly
                // when one single area contains it whole.
                bool const inside = std::any_of(areas.begin(), areas.end(), [&](ScreenRect const& a) {
                    return a.width && a.height && a.x <= xs[i] && xs[i + 1] <= int64_t(a.x) + a.width && a.y <= ys[j] && ys[j + 1] <= int64_t(a.y) + a.height;
                });
                outside_sums[(i + 1) * stride + j + 1] = (inside ? 0 : 1) + outside_sums[i * stride + j + 1] + outside_sums[(i + 1) * stride + j] - outside_sums[i * stride + j];
            }
        }
    }

    size_t columns() const { return xs.size() < 2 ? 0 : xs.size() - 1; }
    size_t rows() const { return ys.size() < 2 ? 0 : ys.size() - 1; }

    // Columns i0..i1 and rows j0..j1, ends included, all inside the union.
    bool covered(size_t i0, size_t i1, size_t j0, size_t j1) const
    {
        auto const stride = ys.size();
        auto const at = [&](size_t i, size_t j) { return outside_sums[i * stride + j]; };
        return at(i1 + 1, j1 + 1) - at(i0, j1 + 1) - at(i1 + 1, j0) + at(i0, j0) == 0;
    }
};

}

std::vector<PlaceRange> standing_ranges(ScreenSize window, std::span<ScreenRect const> areas)
{
    CellGrid const grid(areas);
    std::vector<PlaceRange> ranges;
    size_t const nx = grid.columns(), ny = grid.rows();
    for (size_t i0 = 0; i0 < nx; ++i0)
        for (size_t i1 = i0; i1 < nx; ++i1)
            for (size_t j0 = 0; j0 < ny; ++j0)
                for (size_t j1 = j0; j1 < ny; ++j1) {
                    int64_t const left = grid.xs[i0], right = grid.xs[i1 + 1];
                    int64_t const top = grid.ys[j0], bottom = grid.ys[j1 + 1];
                    // The size test comes first because it is cheap; a window exactly as wide as
                    // the block passes and leaves a single x.
                    if (right - left < window.width || bottom - top < window.height || !grid.covered(i0, i1, j0, j1))
                        continue;
                    // Only rectangles that cannot grow by a cell on any side: the others lie inside one that can.
                    bool const grows = (i0 > 0 && grid.covered(i0 - 1, i0 - 1, j0, j1)) || (i1 + 1 < nx && grid.covered(i1 + 1, i1 + 1, j0, j1))
                        || (j0 > 0 && grid.covered(i0, i1, j0 - 1, j0 - 1)) || (j1 + 1 < ny && grid.covered(i0, i1, j1 + 1, j1 + 1));
                    // With two 1920x1080 areas side by side and a 280x280 window, each single
                    // column can grow into the other, so only the double block is kept: x 0 to
                    // 3560, y 0 to 800.
                    if (!grows)
                        ranges.push_back({ left, top, right - window.width, bottom - window.height });
                }
    return ranges;
}

std::optional<ScreenPoint> nearest_standing_place(ScreenPoint requested, std::span<PlaceRange const> ranges)
{
    std::optional<ScreenPoint> best;
    int64_t best_distance = std::numeric_limits<int64_t>::max();
    for (auto const& r : ranges) {
        int64_t const x = std::clamp<int64_t>(requested.x, r.min_x, r.max_x);
        int64_t const y = std::clamp<int64_t>(requested.y, r.min_y, r.max_y);
        // In doubles: a far request's square would not fit 64 bits.
        auto const dx = static_cast<double>(x - requested.x), dy = static_cast<double>(y - requested.y);
        // Capped below the 64-bit limit so that the cast is defined; a first range at the cap is
        // still taken, because best is empty then.
        auto const d = static_cast<int64_t>(std::min(dx * dx + dy * dy, 9e18));
        if (!best || d < best_distance) {
            best_distance = d;
            best = ScreenPoint { static_cast<int32_t>(x), static_cast<int32_t>(y) };
        }
    }
    return best;
}

}

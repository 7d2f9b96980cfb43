#pragma once
// All monitors as one world: where a window may stand so that no part of it is off every
// work area, including across seams and in every arm of an L-shaped layout.

#include "geometry.h"

#include <optional>
#include <span>
#include <vector>

namespace zub {

// Top-left corners from (min_x, min_y) to (max_x, max_y), both ends included.
struct PlaceRange {
    int64_t min_x { 0 }, min_y { 0 }, max_x { 0 }, max_y { 0 };
    bool operator==(PlaceRange const&) const = default;
};

// The largest ranges of top-left corners at which a window of this size lies wholly inside
// the union of the areas; empty when it fits nowhere.
std::vector<PlaceRange> standing_ranges(ScreenSize window, std::span<ScreenRect const> areas);

// The allowed corner nearest to the requested one (the first range wins a tie); empty
// when there is none.
std::optional<ScreenPoint> nearest_standing_place(ScreenPoint requested, std::span<PlaceRange const>);

}

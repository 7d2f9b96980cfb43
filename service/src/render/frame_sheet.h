#pragma once
// A clip's frames laid out on one picture, so that a player can show the clip without
// decoding video: every frame scaled to the sheet's side, cut to the one box that holds what
// any frame shows, equal frames sharing a cell; the cells in rows, a clear pixel around each
// so that a cell drawn scaled blends into clear pixels at its edges.

#include "result.h"

#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace zub::render {

struct FrameSheet {
    int side = 0;         // the whole square frame, at the sheet's scale
    cv::Rect cell;        // where every cell sits within that frame
    int columns = 0;
    int gutter = 1;
    int cell_count = 0;
    std::vector<int> order; // the cell of each frame, in time order

    // The place of a cell on the sheet.
    cv::Rect place_of(int cell_index) const;
};

class FrameSheetWriter {
public:
    explicit FrameSheetWriter(int side);

    // One frame after the other, premultiplied BGRA, square, of any size.
    void add(cv::Mat const& premultiplied_frame);
    // Writes the sheet as a PNG with straight alpha.
    Expected<FrameSheet> write(std::filesystem::path const& path) const;

private:
    int m_side;
    std::vector<cv::Mat> m_cells; // the distinct frames, whole, at the sheet's side
    std::vector<int> m_order;
};

// What a player needs to show the clip from its sheet, as JSON text.
std::string frame_sheet_json(FrameSheet const&, int fps, int duration_ms);

}

/*
 * Collects a clip's frames, keeps each distinct picture once and writes them as a grid on one PNG.
 * Adding shrinks a frame, compares it with the cells kept so far and records its cell number.
 * Writing happens after the last frame, because the common crop box and the grid depend on all
 * cells. The returned layout carries what is needed to find the cells again, and the JSON function
 * turns it into text.
 */
#include "render/frame_sheet.h"

#include "render/alpha.h"
#include "render/png_file.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

namespace zub::render {

namespace {

// The largest difference over all pixels and channels; zero means exactly equal. Both pictures
// must have the same size and type.
bool same_pixels(cv::Mat const& a, cv::Mat const& b)
{
    return cv::norm(a, b, cv::NORM_INF) == 0;
}

// The box around every pixel any frame does not leave wholly clear; one pixel for none.
cv::Rect shown_box(std::vector<cv::Mat> const& frames, int side)
{
    // Gathers the alpha bits of all frames, so a pixel ends as zero only if it is clear in every
    // one.
    cv::Mat any(side, side, CV_8UC1, cv::Scalar(0));
    cv::Mat alpha;
    for (auto const& frame : frames) {
        cv::extractChannel(frame, alpha, 3);
        cv::bitwise_or(any, alpha, any);
    }
    cv::Rect const box = cv::boundingRect(any);
    // The one-pixel box keeps the width from being zero, which the column count divides by.
    return box.empty() ? cv::Rect(0, 0, 1, 1) : box;
}

// Columns that make the sheet about as wide as it is tall.
int columns_for(int cells, cv::Size cell)
{
    // Setting columns * width equal to cells / columns * height gives this root: 12 cells of 100
    // by 75 give sqrt(9) = 3 columns and 4 rows, 300 by 300 without gutters. The clamp needs at
    // least one cell.
    int const columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(cells) * cell.height / cell.width)));
    return std::clamp(columns, 1, cells);
}

}

// The leading gutter comes before the first cell: with 3 columns, cells of 100 by 75 and a gutter
// of 1, cell 4 is in column 1, row 1, at (102, 77).
cv::Rect FrameSheet::place_of(int cell_index) const
{
    int const column = cell_index % columns;
    int const row = cell_index / columns;
    return { gutter + column * (cell.width + gutter), gutter + row * (cell.height + gutter), cell.width, cell.height };
}

FrameSheetWriter::FrameSheetWriter(int side)
    : m_side(side)
{
}

void FrameSheetWriter::add(cv::Mat const& premultiplied_frame)
{
    cv::Mat scaled;
    // Area averaging on premultiplied pixels: the rim keeps its colour as it shrinks.
    cv::resize(premultiplied_frame, scaled, cv::Size(m_side, m_side), 0, 0, cv::INTER_AREA);
    // Searches all kept cells, not just the last, so a pose that returns later in a loop is shared
    // too: frames A, B, A give two cells and the order 0, 1, 0.
    for (std::size_t index = 0; index < m_cells.size(); ++index) {
        if (same_pixels(m_cells[index], scaled)) {
            m_order.push_back(static_cast<int>(index));
            return;
        }
    }
    // The size before the push is the new cell's index, so this must stay ahead of the next line.
    m_order.push_back(static_cast<int>(m_cells.size()));
    m_cells.push_back(std::move(scaled));
}

Expected<FrameSheet> FrameSheetWriter::write(std::filesystem::path const& path) const
{
    if (m_cells.empty())
        return Error { "a frame sheet needs at least one frame" };
    FrameSheet sheet;
    sheet.side = m_side;
    sheet.cell = shown_box(m_cells, m_side);
    sheet.cell_count = static_cast<int>(m_cells.size());
    sheet.columns = columns_for(sheet.cell_count, sheet.cell.size());
    sheet.order = m_order;

    // Rounds up so that a partly filled last row counts: 5 cells in 3 columns need 2 rows.
    int const rows = (sheet.cell_count + sheet.columns - 1) / sheet.columns;
    cv::Mat picture(sheet.gutter + rows * (sheet.cell.height + sheet.gutter), sheet.gutter + sheet.columns * (sheet.cell.width + sheet.gutter),
        CV_8UC4, cv::Scalar::all(0));
    // Every cell is cut with the same box, so frames stay aligned with each other when played.
    // Source and target sizes match, so the copy writes into the sheet itself.
    for (int index = 0; index < sheet.cell_count; ++index)
        m_cells[index](sheet.cell).copyTo(picture(sheet.place_of(index)));

    if (auto written = write_png(straight(picture), path, "the frame sheet"); !written)
        return Error { written.error() };
    return sheet;
}

// The count is that of frames, not cells, since equal frames share one. The ordered JSON type
// keeps the keys in the order written here.
std::string frame_sheet_json(FrameSheet const& sheet, int fps, int duration_ms)
{
    nlohmann::ordered_json const layout {
        { "count", sheet.order.size() },
        { "fps", fps },
        { "duration_ms", duration_ms },
        { "side", sheet.side },
        { "cell", { { "x", sheet.cell.x }, { "y", sheet.cell.y }, { "width", sheet.cell.width }, { "height", sheet.cell.height } } },
        { "columns", sheet.columns },
        { "gutter", sheet.gutter },
        { "order", sheet.order },
    };
    return layout.dump();
}

}

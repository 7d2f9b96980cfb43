/*
 * Renders one action of a pet to disk: it looks up the motion, paints its frames in order and
 * hands them to the clip, the poster and, when asked for, the sheet. The frame count is worked out
 * once, before the clip is opened, and the encoder, the painting loop and the returned info share
 * it. A failure while frames or the sheet are written closes the clip and removes the outputs.
 */
#include "render/render.h"

#include "render/alpha.h"
#include "render/frame_painter.h"
#include "render/motion.h"
#include "render/png_file.h"
#include "render/webm_writer.h"

#include <optional>
#include <string>

namespace zub::render {

namespace {

constexpr int frame_size = 384;

Status write_frames(WebmWriter& writer, FramePainter const& painter, Motion const& motion, int frames,
    std::filesystem::path const& poster_path, FrameSheetWriter* sheet)
{
    for (int index = 0; index < frames; ++index) {
        // The phase stops one step short of 1: of 48 frames the last is painted at 47/48, so the
        // loop does not show its starting pose twice in a row.
        cv::Mat const frame = painter.paint(motion, static_cast<double>(index) / frames);
        if (index == 0)
            if (auto poster = write_png(straight(frame), poster_path, "the poster"); !poster)
                return poster;
        if (sheet)
            sheet->add(frame);
        if (auto written = writer.write(straight_with_bleed(frame)); !written)
            return written;
    }
    return writer.finish();
}

}

bool has_motion(std::string_view action_key)
{
    return find_motion(action_key) != nullptr;
}

Expected<ClipInfo> render_action(cv::Mat const& pet_bgra, std::string_view action_key,
    std::filesystem::path const& webm_path, std::filesystem::path const& poster_path, std::filesystem::path const& sheet_path)
{
    Motion const* motion = find_motion(action_key);
    if (!motion)
        return Error { "no motion for the action \"" + std::string(action_key) + "\"" };
    auto painter = FramePainter::create(pet_bgra, frame_size);
    if (!painter)
        return Error { painter.error() };

    int const frames = frame_count(*motion);
    auto writer = WebmWriter::open(webm_path, { frame_size, frame_size, motion->fps, frames });
    if (!writer)
        return Error { writer.error() };
    std::optional<FrameSheetWriter> sheet;
    if (!sheet_path.empty())
        sheet.emplace(sheet_side);
    ClipInfo info { motion->duration_ms, motion->fps, frames, frame_size, frame_size, {} };
    auto written = write_frames(**writer, *painter, *motion, frames, poster_path, sheet ? &*sheet : nullptr);
    // The sheet is written only once the clip is finished; if it fails, the clip and the poster go
    // with it.
    if (written && sheet) {
        auto laid_out = sheet->write(sheet_path);
        if (laid_out)
            info.sheet = std::move(*laid_out);
        else
            written = Error { laid_out.error() };
    }
    if (!written) {
        // Leave no half-written clip behind for the caller to pick up.
        writer->reset();
        // The clip's file is closed by now. A removal that fails, or an output not created yet,
        // must not hide the error returned below.
        std::error_code ignored;
        for (auto const& path : { webm_path, poster_path, sheet_path })
            if (!path.empty())
                std::filesystem::remove(path, ignored);
        return Error { written.error() };
    }
    return info;
}

}

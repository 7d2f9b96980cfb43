#include "render/render.h"

#include "render/alpha.h"
#include "render/frame_painter.h"
#include "render/motion.h"
#include "render/webm_writer.h"

#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

namespace zub::render {

namespace {

constexpr int frame_size = 384;

Status write_poster(cv::Mat const& premultiplied_frame, std::filesystem::path const& path)
{
    // Encoded in memory, because the caller's temporary name need not end in ".png".
    std::vector<unsigned char> png;
    try {
        if (!cv::imencode(".png", straight(premultiplied_frame), png))
            return Error { "encoding the poster PNG failed" };
    } catch (cv::Exception const& failure) {
        return Error { std::string("encoding the poster PNG: ") + failure.what() };
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<char const*>(png.data()), static_cast<std::streamsize>(png.size()));
    file.close();
    if (!file)
        return Error { "writing the poster " + path.string() + " failed" };
    return Done {};
}

Status write_frames(WebmWriter& writer, FramePainter const& painter, Motion const& motion, int frames,
    std::filesystem::path const& poster_path)
{
    for (int index = 0; index < frames; ++index) {
        cv::Mat const frame = painter.paint(motion, static_cast<double>(index) / frames);
        if (index == 0)
            if (auto poster = write_poster(frame, poster_path); !poster)
                return poster;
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
    std::filesystem::path const& webm_path, std::filesystem::path const& poster_path)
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
    if (auto written = write_frames(**writer, *painter, *motion, frames, poster_path); !written) {
        // Leave no half-written clip behind for the caller to pick up.
        writer->reset();
        std::error_code ignored;
        std::filesystem::remove(webm_path, ignored);
        std::filesystem::remove(poster_path, ignored);
        return Error { written.error() };
    }
    return ClipInfo { motion->duration_ms, motion->fps, frames, frame_size, frame_size };
}

}

#pragma once
// Writes BGRA frames (straight alpha) as a WebM with one VP9 video track that keeps the alpha
// channel (yuva420p; the muxer stores alpha as BlockAdditional and marks the track AlphaMode).

#include "result.h"

#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>

namespace zub::render {

struct WebmSettings {
    int width;
    int height;
    int fps;
    int frames; // the whole clip: the first frame is its only key frame
};

class WebmWriter {
public:
    static Expected<std::unique_ptr<WebmWriter>> open(std::filesystem::path const& path, WebmSettings const& settings);
    ~WebmWriter();
    WebmWriter(WebmWriter const&) = delete;
    WebmWriter& operator=(WebmWriter const&) = delete;

    // One frame of the settings' size, CV_8UC4 BGRA with straight alpha.
    Status write(cv::Mat const& bgra);
    // Flushes the encoder and writes the trailer (duration, cues). Call once, after the last frame.
    Status finish();

    struct Parts;

private:
    explicit WebmWriter(std::unique_ptr<Parts> parts);
    Status drain();

    std::unique_ptr<Parts> m_parts;
    long m_next_pts = 0;
};

}

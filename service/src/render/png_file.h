#pragma once
// Writes a picture as a PNG file.

#include "result.h"

#include <filesystem>
#include <opencv2/core.hpp>
#include <string_view>

namespace zub::render {

// `bgra`: straight alpha. `what` names the picture in errors ("the poster").
Status write_png(cv::Mat const& bgra, std::filesystem::path const& path, std::string_view what);

}

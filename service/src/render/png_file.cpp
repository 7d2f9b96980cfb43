/*
 * Encodes a picture to PNG in memory and then writes the bytes out, so a failed encoding leaves
 * the target path untouched.
 */
#include "render/png_file.h"

#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

namespace zub::render {

Status write_png(cv::Mat const& bgra, std::filesystem::path const& path, std::string_view what)
{
    // Encoded in memory, because the caller's temporary name need not end in ".png".
    std::vector<unsigned char> png;
    // Encoding can fail by returning false or by throwing; both become an Error for the caller.
    try {
        if (!cv::imencode(".png", bgra, png))
            return Error { "encoding " + std::string(what) + " as PNG failed" };
    } catch (cv::Exception const& failure) {
        return Error { "encoding " + std::string(what) + " as PNG: " + failure.what() };
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<char const*>(png.data()), static_cast<std::streamsize>(png.size()));
    // Closing flushes the buffer, so the check below catches a failed open, write or flush alike.
    file.close();
    if (!file)
        return Error { "writing " + std::string(what) + " to " + path.string() + " failed" };
    return Done {};
}

}

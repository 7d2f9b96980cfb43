// decode_photo: the header check first, then one full decode to 8-bit BGRA.

#include "cutout/cutout.h"
#include "cutout/photo_header.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace zub::cutout {

namespace {

// JPEG carries no alpha but may carry an orientation tag, which only the colour mode applies.
int read_flags(PhotoFormat format)
{
    return format == PhotoFormat::jpeg ? cv::IMREAD_COLOR : cv::IMREAD_UNCHANGED;
}

cv::Mat to_bgra8(cv::Mat const& decoded)
{
    cv::Mat eight_bit = decoded;
    if (decoded.depth() == CV_16U)
        decoded.convertTo(eight_bit, CV_8U, 1.0 / 257.0);
    else if (decoded.depth() != CV_8U)
        decoded.convertTo(eight_bit, CV_8U);

    switch (eight_bit.channels()) {
    case 4:
        return eight_bit;
    case 2: { // grey with alpha
        cv::Mat planes[2];
        cv::split(eight_bit, planes);
        cv::Mat bgra;
        cv::merge(std::vector<cv::Mat> { planes[0], planes[0], planes[0], planes[1] }, bgra);
        return bgra;
    }
    default: {
        cv::Mat bgra;
        cv::cvtColor(eight_bit, bgra, eight_bit.channels() == 1 ? cv::COLOR_GRAY2BGRA : cv::COLOR_BGR2BGRA);
        return bgra;
    }
    }
}

std::string size_text(int width, int height)
{
    return std::to_string(width) + " × " + std::to_string(height) + " px";
}

}

Expected<cv::Mat> decode_photo(std::span<unsigned char const> bytes)
{
    if (bytes.empty())
        return Error { "the picture is empty" };
    if (bytes.size() > max_photo_bytes)
        return Error { "the picture is larger than " + std::to_string(max_photo_bytes / (1024 * 1024)) + " MB" };

    auto header = read_photo_header(bytes);
    if (!header)
        return Error { header.error() };
    if (header->width <= 0 || header->height <= 0)
        return Error { "the picture has no pixels" };
    if (header->width > max_photo_side || header->height > max_photo_side)
        return Error { "the picture is " + size_text(header->width, header->height) + "; at most "
            + size_text(max_photo_side, max_photo_side) + " is accepted" };

    if (!holds_whole_picture(bytes, header->format))
        return Error { "the " + std::string(format_name(header->format)) + " file ends before its picture does" };

    // imdecode wants a Mat header; it only reads the bytes.
    cv::Mat const encoded(1, int(bytes.size()), CV_8U, const_cast<unsigned char*>(bytes.data()));
    cv::Mat decoded;
    try {
        decoded = cv::imdecode(encoded, read_flags(header->format));
    } catch (cv::Exception const&) {
        decoded.release();
    }
    if (decoded.empty())
        return Error { "the " + std::string(format_name(header->format)) + " file could not be decoded" };
    // The decoder may apply an orientation tag, which swaps the sides but never enlarges them.
    if (decoded.cols > max_photo_side || decoded.rows > max_photo_side)
        return Error { "the picture is larger than its header says" };
    return to_bgra8(decoded);
}

}

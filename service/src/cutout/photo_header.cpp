#include "cutout/photo_header.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

namespace zub::cutout {

namespace {

using Bytes = std::span<unsigned char const>;

uint32_t big_endian(Bytes b, size_t at, size_t count)
{
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i)
        value = (value << 8) | b[at + i];
    return value;
}

uint32_t little_endian(Bytes b, size_t at, size_t count)
{
    uint32_t value = 0;
    for (size_t i = count; i > 0; --i)
        value = (value << 8) | b[at + i - 1];
    return value;
}

bool starts_with(Bytes b, size_t at, std::string_view text)
{
    return b.size() >= at + text.size() && std::memcmp(b.data() + at, text.data(), text.size()) == 0;
}

Error truncated(PhotoFormat format)
{
    return Error { "the " + std::string(format_name(format)) + " file ends before its picture size" };
}

// The signature, then the first chunk, which must be IHDR.
Expected<PhotoHeader> read_png(Bytes b)
{
    if (b.size() < 24)
        return truncated(PhotoFormat::png);
    if (!starts_with(b, 12, "IHDR"))
        return Error { "the PNG file does not start with its header chunk" };
    return PhotoHeader { PhotoFormat::png, int(big_endian(b, 16, 4) & 0x7fffffff), int(big_endian(b, 20, 4) & 0x7fffffff) };
}

enum class WalkEnd { stopped, broken, ran_out };

// Walks a JPEG's markers after its start-of-image: fill bytes, each segment's body and the
// picture data after a start of scan are stepped over. `visit(marker, at)` sees each marker,
// with `at` on its 0xFF and a segment's length already checked, and ends the walk by
// returning true.
template<typename Visit>
WalkEnd walk_jpeg(Bytes b, Visit visit)
{
    size_t at = 2;
    while (at + 2 <= b.size()) {
        if (b[at] != 0xFF)
            return WalkEnd::broken;
        unsigned char const marker = b[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        bool const bare = marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9); // no length
        size_t length = 0;
        if (!bare) {
            if (at + 4 > b.size())
                return WalkEnd::ran_out;
            length = big_endian(b, at + 2, 2);
            if (length < 2)
                return WalkEnd::broken;
        }
        if (visit(marker, at))
            return WalkEnd::stopped;
        at += 2 + length;
        if (marker != 0xDA)
            continue;
        // Picture data runs to the next 0xFF that is not a stuffed zero or a restart marker.
        while (at + 1 < b.size() && !(b[at] == 0xFF && b[at + 1] != 0x00 && (b[at + 1] < 0xD0 || b[at + 1] > 0xD7)))
            ++at;
    }
    return WalkEnd::ran_out;
}

// Markers up to the first start-of-frame, which holds the size the decoder will use.
Expected<PhotoHeader> read_jpeg(Bytes b)
{
    std::optional<Expected<PhotoHeader>> found;
    auto const end = walk_jpeg(b, [&](unsigned char marker, size_t at) {
        bool const start_of_frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (marker == 0xD9 || marker == 0xDA)
            found = Error { "the JPEG file has no frame header before its picture data" };
        else if (start_of_frame && at + 9 > b.size())
            found = truncated(PhotoFormat::jpeg);
        else if (start_of_frame)
            found = PhotoHeader { PhotoFormat::jpeg, int(big_endian(b, at + 7, 2)), int(big_endian(b, at + 5, 2)) };
        return found.has_value();
    });
    if (found)
        return *found;
    if (end == WalkEnd::broken)
        return Error { "the JPEG file has a broken marker" };
    return truncated(PhotoFormat::jpeg);
}

// RIFF....WEBP, then a VP8X (extended), VP8L (lossless) or VP8 (lossy) chunk.
Expected<PhotoHeader> read_webp(Bytes b)
{
    if (b.size() < 30)
        return truncated(PhotoFormat::webp);
    size_t const body = 20;
    if (starts_with(b, 12, "VP8X"))
        return PhotoHeader { PhotoFormat::webp, int(little_endian(b, body + 4, 3) + 1), int(little_endian(b, body + 7, 3) + 1) };
    if (starts_with(b, 12, "VP8L")) {
        if (b[body] != 0x2F)
            return Error { "the WebP file has a broken lossless header" };
        uint32_t const bits = little_endian(b, body + 1, 4);
        return PhotoHeader { PhotoFormat::webp, int((bits & 0x3FFF) + 1), int(((bits >> 14) & 0x3FFF) + 1) };
    }
    if (starts_with(b, 12, "VP8 ")) {
        if (b[body + 3] != 0x9D || b[body + 4] != 0x01 || b[body + 5] != 0x2A)
            return Error { "the WebP file has a broken frame header" };
        return PhotoHeader { PhotoFormat::webp, int(little_endian(b, body + 6, 2) & 0x3FFF), int(little_endian(b, body + 8, 2) & 0x3FFF) };
    }
    return Error { "the WebP file has no picture chunk" };
}

// A WebP file is a RIFF container whose form type, at byte 8, says WEBP.
struct Signature {
    std::string_view magic;
    std::string_view form_type;
    Expected<PhotoHeader> (*read)(Bytes);
};

std::array<Signature, 3> const signatures { {
    { "\x89PNG\r\n\x1a\n", "", read_png },
    { "\xFF\xD8\xFF", "", read_jpeg },
    { "RIFF", "WEBP", read_webp },
} };

}

std::string_view format_name(PhotoFormat format)
{
    switch (format) {
    case PhotoFormat::png:
        return "PNG";
    case PhotoFormat::jpeg:
        return "JPEG";
    case PhotoFormat::webp:
        return "WebP";
    }
    return "?";
}

Expected<PhotoHeader> read_photo_header(Bytes bytes)
{
    for (auto const& signature : signatures) {
        if (starts_with(bytes, 0, signature.magic) && (signature.form_type.empty() || starts_with(bytes, 8, signature.form_type)))
            return signature.read(bytes);
    }
    return Error { "the picture is not a PNG, JPEG or WebP file" };
}

bool holds_whole_picture(Bytes b, PhotoFormat format)
{
    // Marker by marker to the end-of-image marker. Data after it (a motion photo's video)
    // is never read: a search from the end could take a marker out of it.
    return format != PhotoFormat::jpeg || walk_jpeg(b, [](unsigned char marker, size_t) { return marker == 0xD9; }) == WalkEnd::stopped;
}

}

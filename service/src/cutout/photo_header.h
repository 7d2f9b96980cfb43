#pragma once
// The kind and the pixel size of a photo, read from its first bytes only, so that an
// oversized picture is refused before anything is decompressed.

#include "result.h"

#include <cstddef>
#include <span>
#include <string_view>

namespace zub::cutout {

enum class PhotoFormat { png, jpeg, webp };

struct PhotoHeader {
    PhotoFormat format;
    int width = 0;
    int height = 0;
};

std::string_view format_name(PhotoFormat format);

// Refuses anything that is not a PNG, JPEG or WebP, and a header that ends too early.
Expected<PhotoHeader> read_photo_header(std::span<unsigned char const> bytes);

// Whether the file carries its picture data to the end. A JPEG cut off in transfer still
// decodes, with the missing rows painted grey; PNG and WebP decoders refuse one themselves.
bool holds_whole_picture(std::span<unsigned char const> bytes, PhotoFormat format);

}

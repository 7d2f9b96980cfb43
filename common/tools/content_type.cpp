/*
 * Chooses a content type by comparing a file's bytes with a list of signatures, in order, and
 * turns to the path's extension only when none fits. Signatures shared by several formats get a
 * second check inside the loop. A file that matches neither table is served as the default type.
 */
#include "content_type.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace zub {

namespace {

// An offset of 8 marks a RIFF format: content_type_for also demands "RIFF" at the start for it. A
// magic containing zero bytes needs an explicit length, because a string_view made from a bare
// literal stops at the first zero.
struct Signature {
    size_t offset;
    std::string_view magic;
    std::string_view type;
};

// Formats recognised by their leading bytes.
constexpr std::array signatures {
    Signature { 0, "\x89PNG\r\n\x1a\n", "image/png" },
    Signature { 0, "\xff\xd8\xff", "image/jpeg" },
    Signature { 0, "GIF87a", "image/gif" },
    Signature { 0, "GIF89a", "image/gif" },
    Signature { 0, std::string_view("\x00\x00\x01\x00", 4), "image/vnd.microsoft.icon" },
    Signature { 8, "WEBP", "image/webp" },
    Signature { 8, "AVI ", "video/x-msvideo" },
    Signature { 8, "WAVE", "audio/wav" },
    Signature { 4, "ftyp", "video/mp4" },
    Signature { 0, "\x1a\x45\xdf\xa3", "video/webm" },
    Signature { 0, "OggS", "audio/ogg" },
    Signature { 0, "%PDF-", "application/pdf" },
    Signature { 0, "wOFF", "font/woff" },
    Signature { 0, "wOF2", "font/woff2" },
};

// Extensions are written in lower case without the dot, the form extension_of returns; any other
// spelling would never match.
struct ExtensionType {
    std::string_view extension;
    std::string_view type;
};

constexpr std::array extension_types {
    ExtensionType { "css", "text/css" },
    ExtensionType { "csv", "text/csv" },
    ExtensionType { "html", "text/html" },
    ExtensionType { "ico", "image/vnd.microsoft.icon" },
    ExtensionType { "js", "text/javascript" },
    ExtensionType { "json", "application/json" },
    ExtensionType { "jsonld", "application/ld+json" },
    ExtensionType { "mp4", "video/mp4" },
    ExtensionType { "rtf", "application/rtf" },
    ExtensionType { "svg", "image/svg+xml" },
    ExtensionType { "bin", "application/octet-stream" },
};

constexpr std::string_view default_type = "text/html";

bool starts_with_at(std::span<unsigned char const> bytes, size_t offset, std::string_view magic)
{
    // Must come before the comparison, which reads magic.size() bytes from offset without checking
    // the end.
    if (bytes.size() < offset + magic.size())
        return false;
    // The cast matters where char is signed: '\x89' would otherwise be -119 and never equal the
    // byte 137.
    return std::equal(magic.begin(), magic.end(), bytes.begin() + offset,
        [](char m, unsigned char b) { return static_cast<unsigned char>(m) == b; });
}

// WebM and Matroska share the EBML header; only the doc type tells them apart.
bool is_matroska_not_webm(std::span<unsigned char const> bytes)
{
    // Looks at no more than the first 64 bytes, or the whole file if it is shorter.
    std::string_view head(reinterpret_cast<char const*>(bytes.data()), std::min<size_t>(bytes.size(), 64));
    return head.find("matroska") != std::string_view::npos;
}

std::string extension_of(std::string_view path)
{
    // The folder part is cut off first, so the dot in "/v1.2/readme" does not produce an
    // extension.
    auto const slash = path.rfind('/');
    auto const name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto const dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    // Only the text after the last dot counts: "a.tar.GZ" gives "gz".
    std::string extension(name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    return extension;
}

}

std::string_view content_type_for(std::string_view path, std::span<unsigned char const> bytes)
{
    for (auto const& signature : signatures) {
        if (!starts_with_at(bytes, signature.offset, signature.magic))
            continue;
        if (signature.type == "video/webm" && is_matroska_not_webm(bytes))
            return "video/x-matroska";
        // "WAVE" at offset 8 without "RIFF" at 0 is a chance match, so the search goes on to later
        // signatures and then the extension.
        if (signature.offset == 8 && !starts_with_at(bytes, 0, "RIFF"))
            continue;
        return signature.type;
    }
    auto const extension = extension_of(path);
    for (auto const& entry : extension_types) {
        if (entry.extension == extension)
            return entry.type;
    }
    return default_type;
}

}

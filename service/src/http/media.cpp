/*
 * Serves files from disk for paths under /media/ and /downloads/, and works out byte ranges from
 * Range headers. serve_stored_file() turns the path into a file and passes it to send_file(),
 * which reads it whole and cuts it as pick_range() says. For other paths it returns false with the
 * response untouched, so its caller can look elsewhere.
 */
#include "http/media.h"

#include "http/views.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <httplib.h>
#include <iterator>

namespace zub::http {

namespace {

struct ExtensionType {
    std::string_view extension;
    std::string_view content_type;
};

constexpr ExtensionType media_types[] {
    { ".png", "image/png" },
    { ".webm", "video/webm" },
};

constexpr ExtensionType download_types[] {
    { ".deb", "application/vnd.debian.binary-package" },
    { ".png", "image/png" },
    { ".json", "application/json" },
    { ".txt", "text/plain; charset=utf-8" },
};

// The first matching row wins and case counts, so "a.PNG" gets the fallback type.
std::string_view type_for(std::string_view name, std::span<ExtensionType const> table, std::string_view otherwise)
{
    for (auto const& row : table) {
        if (name.ends_with(row.extension))
            return row.content_type;
    }
    return otherwise;
}

// Accepts only a text made wholly of digits. "12a", "+5" and a number too large for 64 bits all
// give nothing.
std::optional<uint64_t> parse_offset(std::string_view text)
{
    uint64_t value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc {} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

void refuse(httplib::Response& res, int status, std::string_view message)
{
    res.status = status;
    res.set_content(error_body(message).dump(), "application/json");
}

void send_file(httplib::Request const& req, httplib::Response& res, std::filesystem::path const& path, std::string_view content_type,
    std::string_view cache_control)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return refuse(res, 404, "no such file");
    std::string bytes((std::istreambuf_iterator<char>(file)), {});
    res.set_header("Accept-Ranges", "bytes");
    auto const range = pick_range(req.get_header_value("Range"), bytes.size());
    if (std::holds_alternative<Unsatisfiable>(range)) {
        res.set_header("Content-Range", "bytes */" + std::to_string(bytes.size()));
        return refuse(res, 416, "the requested range is outside the file");
    }
    res.status = 200;
    // Set only once the file can be served, so a 404 or 416 does not carry a long cache time.
    res.set_header("Cache-Control", std::string(cache_control));
    if (auto const* part = std::get_if<ByteRange>(&range)) {
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(part->first) + "-" + std::to_string(part->last) + "/" + std::to_string(bytes.size()));
        bytes = bytes.substr(part->first, part->last - part->first + 1);
    }
    res.set_content(std::move(bytes), std::string(content_type));
}

}

// Both ends of the result are inclusive, and a header that is malformed or names several ranges
// counts as absent. For 1000 bytes, "bytes=900-" gives 900 to 999, "bytes=-200" gives 800 to 999,
// "bytes=1000-" cannot be satisfied and "bytes=5-2" gives the whole file.
std::variant<WholeFile, ByteRange, Unsatisfiable> pick_range(std::string_view header, uint64_t size)
{
    constexpr std::string_view unit = "bytes=";
    if (!header.starts_with(unit) || header.find(',') != std::string_view::npos)
        return WholeFile {};
    auto const spec = header.substr(unit.size());
    auto const dash = spec.find('-');
    if (dash == std::string_view::npos)
        return WholeFile {};
    auto const first_text = spec.substr(0, dash);
    auto const last_text = spec.substr(dash + 1);
    if (first_text.empty()) {
        // The last N bytes.
        auto const suffix = parse_offset(last_text);
        if (!suffix)
            return WholeFile {};
        if (*suffix == 0 || size == 0)
            return Unsatisfiable {};
        // A suffix longer than the file means all of it: 500 of 100 bytes gives 0 to 99. An empty
        // file was turned away above, so size - 1 cannot wrap.
        return ByteRange { size - std::min(*suffix, size), size - 1 };
    }
    auto const first = parse_offset(first_text);
    auto const last = last_text.empty() ? std::optional<uint64_t>(UINT64_MAX) : parse_offset(last_text);
    if (!first || !last || *last < *first)
        return WholeFile {};
    // Also catches an empty file, which keeps size - 1 below from wrapping.
    if (*first >= size)
        return Unsatisfiable {};
    return ByteRange { *first, std::min(*last, size - 1) };
}

// Without slashes or a leading dot, a name is a single path step and cannot be "..". Quotes are
// excluded too, so it can go unescaped into Content-Disposition.
bool is_plain_name(std::string_view name)
{
    return !name.empty() && name.size() <= 255 && name.front() != '.'
        && std::ranges::all_of(name, [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-' || c == '+';
           });
}

bool serve_stored_file(ServiceContext const& context, httplib::Request const& req, httplib::Response& res)
{
    std::string_view const path = req.path;
    bool const media = path.starts_with("/media/");
    bool const download = path.starts_with("/downloads/");
    if (!media && !download)
        return false;
    if (req.method != "GET" && req.method != "HEAD") {
        res.set_header("Allow", "GET, HEAD");
        refuse(res, 405, "only GET and HEAD are allowed here");
        return true;
    }
    // Files are public: any page may show them.
    res.set_header("Access-Control-Allow-Origin", "*");

    if (media) {
        auto const file = context.media.path_of(path.substr(std::string_view("/media/").size()));
        if (!file) {
            refuse(res, 404, "no such media file");
            return true;
        }
        // The name is the hash of the bytes, so the answer never changes.
        send_file(req, res, *file, type_for(path, media_types, "application/octet-stream"), "public, max-age=31536000, immutable");
        // Media requests are few and tell how players stream the clips, so they are logged.
        std::fprintf(stderr, "zub-pet-service: %s %s %d %s\n", req.method.c_str(), req.path.c_str(), res.status,
            req.get_header_value("Range").c_str());
        return true;
    }

    auto const rest = path.substr(std::string_view("/downloads/").size());
    auto const slash = rest.find('/');
    // With no slash the folder is the whole rest and the name stays empty, which is refused below.
    // In "a/b/c" the name is "b/c", refused for its slash.
    auto const folder = rest.substr(0, slash);
    auto const name = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    std::error_code error;
    if (!context.downloads || !is_plain_name(folder) || !is_plain_name(name)) {
        refuse(res, 404, "no such download");
        return true;
    }
    auto const file = *context.downloads / std::string(folder) / std::string(name);
    // Plain files only: a link could lead out of the folder.
    auto const kind = std::filesystem::symlink_status(file, error).type();
    // The folder needs its own check, because symlink_status() spares only the last step of a path
    // and follows links before it. A missing entry gives another type, so it ends as a 404 too.
    auto const folder_kind = std::filesystem::symlink_status(*context.downloads / std::string(folder), error).type();
    if (kind != std::filesystem::file_type::regular || folder_kind != std::filesystem::file_type::directory) {
        refuse(res, 404, "no such download");
        return true;
    }
    res.set_header("Content-Disposition", "attachment; filename=\"" + std::string(name) + "\"");
    send_file(req, res, file, type_for(name, download_types, "application/octet-stream"), "no-cache");
    return true;
}

}

#pragma once
// Serving stored files: /media/<content name> (cached for good) and /downloads/<folder>/<file>.

#include "http/server.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace httplib {
struct Request;
struct Response;
}

namespace zub::http {

struct WholeFile { };
struct ByteRange {
    uint64_t first;
    uint64_t last; // inclusive
};
struct Unsatisfiable { };

// What a Range header asks of a file of `size` bytes. A header that is absent, malformed,
// of another unit or asks several ranges gets the whole file, as the HTTP rules allow.
std::variant<WholeFile, ByteRange, Unsatisfiable> pick_range(std::string_view header, uint64_t size);

// A plain file or folder name: no separators, not hidden, not "." or "..".
bool is_plain_name(std::string_view);

// Answers GET and HEAD of the file routes; false for other paths.
bool serve_stored_file(ServiceContext const&, httplib::Request const&, httplib::Response&);

}

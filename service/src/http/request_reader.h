#pragma once
// Reading one HTTP/1.1 request off a connection in pieces, never holding more than its bounds:
// the head up to max_head_bytes and max_header_count, the body up to its route's limit,
// whether it comes with a length or in chunks.

#include "http/json_depth.h"
#include "http/request_rules.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace httplib {
struct Request;
}

namespace zub::http {

// Where a complete head ends in `bytes` (past its blank line); nothing while it is incomplete.
std::optional<size_t> head_end(std::string_view bytes);

// Parses a complete head into the request: method, target, path, query parameters, headers.
std::optional<Refusal> parse_head(std::string_view head, httplib::Request&);

// The body of one request, by its plan; bytes past it are left for the next request.
class BodyReader {
public:
    explicit BodyReader(BodyPlan const&);

    // Takes what belongs to the body from the front of `bytes` into `body`; how many it took,
    // or the refusal the body earned.
    std::variant<size_t, Refusal> take(std::string_view bytes, std::string& body);
    bool done() const { return m_stage == Stage::Done; }

private:
    enum class Stage { Data, SizeLine, DataEnd, Trailer, Done };
    std::optional<Refusal> append(std::string_view data, std::string& body);

    BodyPlan m_plan;
    Stage m_stage;
    size_t m_remaining { 0 }; // of the body, or of the current chunk
    std::string m_line;       // a chunk-size or trailer line being read
    size_t m_trailer_bytes { 0 };
    JsonDepth m_depth;
};

}

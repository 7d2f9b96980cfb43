#pragma once
// What a request must be before its body is read: a Host this service answers to, a body within
// its route's limit and not compressed, and for writes JSON from an origin that may write.

#include "http/requests.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace httplib {
struct Request;
}

namespace zub::http {

inline constexpr size_t kib = 1024;
inline constexpr size_t mib = 1024 * 1024;

// The largest body each route takes; a route not listed takes none.
struct RouteBodyLimit {
    std::string_view method;
    std::string_view path;
    size_t max_bytes;
    std::string_view too_large; // the refusal's message
};
inline constexpr RouteBodyLimit route_body_limits[] {
    { "POST", "/api/pet-cutout/candidates", max_body_bytes, "the request body is too large (a photo may have at most 25 MB)" },
    { "POST", "/api/pet-video/action-pack", 64 * kib, "the request body is too large (at most 64 KB)" },
    { "POST", "/api/pet-cutout/refine", 64 * kib, "the request body is too large (at most 64 KB)" },
};
RouteBodyLimit body_limit_for(std::string_view method, std::string_view path);

inline constexpr size_t max_head_bytes = 16 * kib;
inline constexpr size_t max_header_count = 100;

// The desktop pet's page runs from this origin.
inline constexpr std::string_view app_origin = "zubpet://app";

struct RequestRules {
    std::string listen_host;                  // the address the service listens on
    std::vector<std::string> public_hosts;    // --public-host
    std::vector<std::string> allowed_origins; // --allow-origin
};

// How the body is to be read once the head passes.
struct BodyPlan {
    bool chunked { false };
    size_t length { 0 }; // with Content-Length
    size_t limit { 0 };
    std::string_view too_large;
    bool json { false };
};

// The refusal a request's head earns, or how to read its body.
std::variant<BodyPlan, Refusal> screen_request(RequestRules const&, httplib::Request const& head);

// An origin given with --allow-origin: its pages may POST across origins, so it is answered
// with CORS headers.
bool is_configured_origin(RequestRules const&, std::string_view origin);

// The host part of a Host header ("[::1]:8787" -> "::1"), lower-cased.
std::string host_name_of(std::string_view host_header);

}

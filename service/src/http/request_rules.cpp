/*
 * Judges a parsed request head before any of its body is read. screen_request checks the host, the
 * content encoding, how the body is framed and its size, then for POST the origin and the content
 * type; the first check that fails decides the status. A head that passes yields the BodyPlan by
 * which the body is read.
 */
#include "http/request_rules.h"

#include <algorithm>
#include <charconv>
#include <httplib.h>

namespace zub::http {

namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool is_loopback_name(std::string_view host)
{
    // Expects a name from host_name_of, lower-cased and without port or brackets, hence the bare
    // "::1".
    return host == "localhost" || host.ends_with(".localhost") || host.starts_with("127.") || host == "::1";
}

// A rebinding domain must not reach the API as if it were this service's own origin.
bool answers_host(RequestRules const& rules, httplib::Request const& head)
{
    if (!head.has_header("Host"))
        return true; // an HTTP/1.0 client; answers carry the listen address
    auto const host = host_name_of(head.get_header_value("Host"));
    return is_loopback_name(host) || host == lower(rules.listen_host)
        || std::ranges::any_of(rules.public_hosts, [&](std::string const& name) { return host == lower(name); });
}

// Absent (a same-origin navigation or a program), the page's own, the desktop pet's, or configured.
bool may_write(RequestRules const& rules, httplib::Request const& head)
{
    if (!head.has_header("Origin"))
        return true;
    auto const origin = lower(head.get_header_value("Origin"));
    auto const host = lower(head.get_header_value("Host"));
    // Behind a proxy that ends TLS, the page's origin is https although this service is reached
    // over http.
    auto const proto = head.get_header_value("X-Forwarded-Proto") == "https" ? "https://" : "http://";
    return (!host.empty() && origin == proto + host) || origin == app_origin
        || std::ranges::any_of(rules.allowed_origins, [&](std::string const& allowed) { return origin == lower(allowed); });
}

bool is_json_type(std::string_view type)
{
    auto const base = lower(type.substr(0, type.find(';')));
    // For a text of spaces only, npos + 1 wraps to 0 and the result is empty.
    auto const trimmed = base.substr(0, base.find_last_not_of(' ') + 1);
    return trimmed == "application/json";
}

}

bool is_configured_origin(RequestRules const& rules, std::string_view origin)
{
    auto const wanted = lower(origin);
    // An empty origin never matches, even if an empty entry is configured.
    return !wanted.empty() && std::ranges::any_of(rules.allowed_origins, [&](std::string const& allowed) { return wanted == lower(allowed); });
}

RouteBodyLimit body_limit_for(std::string_view method, std::string_view path)
{
    for (auto const& row : route_body_limits) {
        if (row.method == method && row.path == path)
            return row;
    }
    // A limit of 0 still lets a request with no body or a length of 0 pass. The returned method
    // and path view the caller's strings, so they must not outlive them.
    return { method, path, 0, "this request takes no body" };
}

std::string host_name_of(std::string_view header)
{
    if (header.starts_with('[')) {
        auto const close = header.find(']');
        // In "[::1]:8787" the bracket closes at 4, so three characters from 1 are taken; with no
        // closing bracket, everything after the opening one is.
        return lower(header.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    }
    return lower(header.substr(0, header.find(':')));
}

std::variant<BodyPlan, Refusal> screen_request(RequestRules const& rules, httplib::Request const& head)
{
    if (!answers_host(rules, head))
        return Refusal { 421, "this service does not answer for that host" };
    auto const route = body_limit_for(head.method, head.path);
    BodyPlan plan { .limit = route.max_bytes, .too_large = route.too_large };
    auto const encoding = lower(head.get_header_value("Content-Encoding"));
    if (!encoding.empty() && encoding != "identity")
        return Refusal { 415, "compressed request bodies are not accepted" };
    bool const has_length = head.has_header("Content-Length");
    if (head.has_header("Transfer-Encoding")) {
        // Only a single, exact "chunked" without a Content-Length passes, so there is one way to
        // tell where the body ends.
        if (lower(head.get_header_value("Transfer-Encoding")) != "chunked" || has_length || head.get_header_value_count("Transfer-Encoding") > 1)
            return Refusal { 400, "the request's transfer encoding is not supported" };
        plan.chunked = true;
    } else if (has_length) {
        auto const text = head.get_header_value("Content-Length");
        auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), plan.length);
        // The whole value must be digits that fit size_t; signs, spaces, overflow and repeated
        // headers are refused.
        if (text.empty() || error != std::errc {} || end != text.data() + text.size() || head.get_header_value_count("Content-Length") > 1)
            return Refusal { 400, "the request's Content-Length is malformed" };
    }
    // A chunked body's size is unknown here, so it is refused only where the route takes none;
    // otherwise BodyReader applies the limit as chunks arrive.
    if (plan.length > plan.limit || (plan.chunked && plan.limit == 0))
        return Refusal { 413, std::string(plan.too_large) };
    if (head.method == "POST") {
        if (!may_write(rules, head))
            return Refusal { 403, "this origin may not write to the service" };
        if (!is_json_type(head.get_header_value("Content-Type")))
            return Refusal { 415, "send the request as application/json" };
        // Turns on the nesting check in BodyReader; for other methods it stays off.
        plan.json = true;
    }
    return plan;
}

}

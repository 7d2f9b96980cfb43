/*
 * Finds where a request head ends, parses it into httplib's request record, and then reads the
 * body piece by piece as the BodyPlan directs. BodyReader is a state machine: a plain body goes
 * from Data to Done, while a chunked one cycles through SizeLine, Data and DataEnd until a zero
 * size leads to Trailer and Done. The stage, the bytes still due and any half-read line live in
 * members, so input may be cut at any byte between calls. The caller has to drop the count that
 * take returns before passing more.
 */
#include "http/request_reader.h"

#include <charconv>
#include <httplib.h>

namespace zub::http {

namespace {

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

bool is_token(std::string_view text)
{
    // Space, control characters, bytes from 127 up and ':' all disqualify a token, and so does an
    // empty text.
    return !text.empty() && std::ranges::all_of(text, [](unsigned char c) { return c > 32 && c < 127 && c != ':'; });
}

// The next line of `text`, without its end; `text` moves past it.
std::string_view next_line(std::string_view& text)
{
    auto const end = text.find('\n');
    // Without a newline, end is npos and the whole rest becomes the line.
    auto line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

// Applies to each line read in a chunked body: sizes, the line after chunk data, and trailers.
constexpr size_t max_chunk_line = 256;

}

std::optional<size_t> head_end(std::string_view bytes)
{
    // Each newline is tested for a blank line right after it, ended by LF or CRLF. In "a\r\n\r\n"
    // the newline at 2 is followed by "\r\n", so the result is 5.
    for (size_t at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', at + 1)) {
        if (at + 1 < bytes.size() && bytes[at + 1] == '\n')
            return at + 2;
        if (at + 2 < bytes.size() && bytes[at + 1] == '\r' && bytes[at + 2] == '\n')
            return at + 3;
    }
    return std::nullopt;
}

std::optional<Refusal> parse_head(std::string_view head, httplib::Request& req)
{
    Refusal const malformed { 400, "the request is malformed" };
    // Empty lines before a request are allowed.
    while (head.starts_with("\r\n") || head.starts_with("\n"))
        head.remove_prefix(head.front() == '\r' ? 2 : 1);
    auto const request_line = next_line(head);
    auto const first_space = request_line.find(' ');
    auto const last_space = request_line.rfind(' ');
    // Equal positions mean a single space, so the method, target or version is absent.
    if (first_space == std::string_view::npos || first_space == last_space)
        return malformed;
    req.method = std::string(request_line.substr(0, first_space));
    req.target = std::string(request_line.substr(first_space + 1, last_space - first_space - 1));
    req.version = std::string(request_line.substr(last_space + 1));
    if (!is_token(req.method) || req.target.empty() || req.target.front() != '/' || (req.version != "HTTP/1.1" && req.version != "HTTP/1.0"))
        return malformed;
    auto const query = req.target.find('?');
    // The query is split off before decoding, so an encoded "%3F" stays part of the path; false
    // keeps '+' as it is.
    req.path = httplib::detail::decode_url(req.target.substr(0, query), false);
    if (query != std::string::npos)
        httplib::detail::parse_query_text(req.target.substr(query + 1), req.params);

    size_t count = 0;
    while (!head.empty()) {
        auto const line = next_line(head);
        if (line.empty())
            break;
        if (++count > max_header_count)
            return Refusal { 431, "the request has too many headers" };
        auto const colon = line.find(':');
        // Since a token holds no space, this also refuses "Name :" and continuation lines that
        // begin with a blank.
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
            return malformed;
        // Repeated names are kept as separate entries, which lets screen_request count duplicates.
        req.headers.emplace(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    }
    return std::nullopt;
}

// A plain body of length 0 is done at once; a chunked one has nothing due until its first size
// line is read.
BodyReader::BodyReader(BodyPlan const& plan)
    : m_plan(plan)
    , m_stage(plan.chunked ? Stage::SizeLine : plan.length > 0 ? Stage::Data : Stage::Done)
    , m_remaining(plan.chunked ? 0 : plan.length)
{
}

std::optional<Refusal> BodyReader::append(std::string_view data, std::string& body)
{
    // Checked before appending, so body never grows past the limit.
    if (body.size() + data.size() > m_plan.limit)
        return Refusal { 413, std::string(m_plan.too_large) };
    if (m_plan.json && !m_depth.take(data))
        return Refusal { 400, "the request's JSON nests too deeply" };
    // One buffer for the whole body, so it is never copied while it grows: of the length given,
    // or of the route's limit for chunks (its pages take memory only as they are written).
    if (body.capacity() < body.size() + data.size())
        body.reserve(m_plan.chunked ? m_plan.limit : m_plan.length);
    body.append(data);
    return std::nullopt;
}

std::variant<size_t, Refusal> BodyReader::take(std::string_view bytes, std::string& body)
{
    size_t taken = 0;
    // Yields a full line without its end, an empty optional when the input runs out first, or a
    // refusal. A partial line counts as taken and waits in m_line: "1" followed later by "a\r\n"
    // gives "1a".
    auto line_of = [&](std::string_view& rest) -> std::variant<std::optional<std::string>, Refusal> {
        auto const end = rest.find('\n');
        auto const part = rest.substr(0, end);
        if (m_line.size() + part.size() > max_chunk_line)
            return Refusal { 400, "a chunk of the request body is malformed" };
        m_line.append(part);
        if (end == std::string_view::npos) {
            taken += rest.size();
            rest = {};
            return std::optional<std::string> {};
        }
        taken += end + 1;
        rest.remove_prefix(end + 1);
        std::string line = std::move(m_line);
        // A moved-from string has no specified content, so it is cleared before the next line.
        m_line.clear();
        if (line.ends_with('\r'))
            line.pop_back();
        return std::optional<std::string> { std::move(line) };
    };

    auto rest = bytes;
    while (!rest.empty() && m_stage != Stage::Done) {
        if (m_stage == Stage::Data) {
            // Capped at what is still due; later bytes stay in rest for the next line or the next
            // request.
            auto const part = rest.substr(0, m_remaining);
            if (auto refusal = append(part, body))
                return *refusal;
            m_remaining -= part.size();
            taken += part.size();
            rest.remove_prefix(part.size());
            if (m_remaining == 0)
                m_stage = m_plan.chunked ? Stage::DataEnd : Stage::Done;
            continue;
        }
        auto line = line_of(rest);
        if (auto const* refusal = std::get_if<Refusal>(&line))
            return *refusal;
        auto const& text = std::get<std::optional<std::string>>(line);
        if (!text)
            break;
        if (m_stage == Stage::DataEnd) {
            if (!text->empty())
                return Refusal { 400, "a chunk of the request body is malformed" };
            m_stage = Stage::SizeLine;
        } else if (m_stage == Stage::SizeLine) {
            // Chunk extensions after ';' are ignored: "1A;x=1" is a chunk of 26 bytes.
            auto const size_text = std::string_view(*text).substr(0, text->find(';'));
            size_t size = 0;
            auto const trimmed = trim(size_text);
            auto const [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), size, 16);
            // Trailing characters and values too big for size_t are refused too.
            if (trimmed.empty() || error != std::errc {} || end != trimmed.data() + trimmed.size())
                return Refusal { 400, "a chunk of the request body is malformed" };
            // Subtracting from the limit avoids the overflow that adding size to body.size() could
            // cause. With a limit of 100 and 60 bytes read, a size of 41 exceeds the 40 left.
            if (size > m_plan.limit - std::min(m_plan.limit, body.size()))
                return Refusal { 413, std::string(m_plan.too_large) };
            m_remaining = size;
            m_stage = size == 0 ? Stage::Trailer : Stage::Data;
        } else {
            // Trailers are discarded, but their total is bounded across calls; an empty line ends
            // the body.
            m_trailer_bytes += text->size();
            if (m_trailer_bytes > max_head_bytes)
                return Refusal { 431, "the request's trailers are too large" };
            if (text->empty())
                m_stage = Stage::Done;
        }
    }
    return taken;
}

}

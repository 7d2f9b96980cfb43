// Reading a request in pieces: heads, bodies with a length or in chunks, split anywhere.

#include "http/request_reader.h"

#include <gtest/gtest.h>
#include <httplib.h>

using namespace zub::http;

namespace {

// Feeds the body in pieces of `step` bytes; the body, the bytes left over, or the refusal's status.
struct Read {
    std::string body;
    std::string rest;
    // Stays 0 when the body was read to its end. read_body puts a refusal's status here, or -1
    // when the bytes ran out first.
    int status { 0 };
};

Read read_body(BodyPlan const& plan, std::string const& bytes, size_t step)
{
    BodyReader reader(plan);
    Read read;
    // Holds what the reader has not yet taken. With steps of 1 a size line such as "3\r\n" arrives
    // over several rounds, so untaken bytes must be offered again together with the next piece.
    std::string pending;
    for (size_t at = 0; at < bytes.size() && !reader.done(); at += step) {
        pending += bytes.substr(at, step);
        auto taken = reader.take(pending, read.body);
        if (auto const* refusal = std::get_if<Refusal>(&taken)) {
            read.status = refusal->status;
            return read;
        }
        // The reader reports how many bytes it used. Dropping exactly those keeps a byte from
        // being read twice or lost.
        pending.erase(0, std::get<size_t>(taken));
        if (reader.done())
            read.rest = pending + bytes.substr(std::min(bytes.size(), at + step));
    }
    // Input that stops too early gets a status no row expects, so it can't pass for an empty but
    // complete body.
    if (!reader.done())
        read.status = -1;
    return read;
}

}

TEST(RequestReader, BodiesInAnyPieces)
{
    BodyPlan const chunks { .chunked = true, .limit = 100, .too_large = "too large" };
    BodyPlan const length { .length = 5, .limit = 100, .too_large = "too large" };
    BodyPlan const json { .chunked = true, .limit = 1000, .too_large = "too large", .json = true };
    struct Row {
        char const* name;
        BodyPlan plan;
        std::string bytes;
        Read expected;
    };
    // Chunk sizes are hexadecimal: 65 is 101 bytes, one past the limit of 100, and 32 plus 33 is
    // 50 + 51 = 101. 82 is the 130 brackets, and 84 is those plus two quotes. The refused rows
    // stop before a final chunk, so the refusal has to come while reading.
    Row const rows[] {
        { "a length", length, "helloGET", { "hello", "GET", 0 } },
        { "chunks", chunks, "3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\n\r\nNEXT", { "abcde", "NEXT", 0 } },
        { "chunks with a trailer", chunks, "1\r\nx\r\n0\r\nX-Sum: 1\r\n\r\n", { "x", "", 0 } },
        { "bare line ends", chunks, "2\nab\n0\n\n", { "ab", "", 0 } },
        { "a chunk past the limit", chunks, "65\r\n", { "", "", 413 } },
        { "chunks adding up past the limit", chunks, "32\r\n" + std::string(50, 'a') + "\r\n33\r\n", { "", "", 413 } },
        { "a chunk size that is not hex", chunks, "zz\r\n", { "", "", 400 } },
        { "data longer than its chunk", chunks, "1\r\nab\r\n", { "", "", 400 } },
        { "an endless size line", chunks, std::string(300, '0'), { "", "", 400 } },
        { "deep JSON", json, "82\r\n" + std::string(130, '[') + "\r\n", { "", "", 400 } },
        { "brackets inside a string", json, "84\r\n\"" + std::string(130, '[') + "\"\r\n0\r\n\r\n", { "\"" + std::string(130, '[') + "\"", "", 0 } },
    };
    for (auto const& row : rows) {
        // One byte at a time splits every line end, three splits at shifting places, and the full
        // size hands over everything at once. All must give the same outcome.
        for (size_t step : { size_t { 1 }, size_t { 3 }, row.bytes.size() }) {
            SCOPED_TRACE(std::string(row.name) + ", pieces of " + std::to_string(step));
            auto const read = read_body(row.plan, row.bytes, step);
            EXPECT_EQ(read.status, row.expected.status);
            // After a refusal the body may hold whatever was taken before it, which depends on the
            // step, so only the status is compared.
            if (row.expected.status == 0) {
                EXPECT_EQ(read.body, row.expected.body);
                EXPECT_EQ(read.rest, row.expected.rest);
            }
        }
    }
}

TEST(RequestReader, Heads)
{
    EXPECT_EQ(head_end("GET / HTTP/1.1\r\nHost: a\r\n"), std::nullopt);
    // The result counts the blank line too: 16 bytes for the request line, 9 for Host and 2 for
    // the empty line make 27, the offset where the body starts.
    EXPECT_EQ(head_end("GET / HTTP/1.1\r\nHost: a\r\n\r\nbody"), 27u);
    EXPECT_EQ(head_end("GET / HTTP/1.1\nHost: a\n\nbody"), 24u);

    httplib::Request req;
    // An empty result means the head was accepted. The path and the query value come back
    // percent-decoded, and the spaces around the Host value are trimmed.
    ASSERT_FALSE(parse_head("GET /api/pets%2Fx?user_id=a%20b&t=1 HTTP/1.1\r\nHost:  127.0.0.1:8787 \r\nX-A: 1\r\n\r\n", req));
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.path, "/api/pets/x");
    EXPECT_EQ(req.get_param_value("user_id"), "a b");
    EXPECT_EQ(req.get_header_value("host"), "127.0.0.1:8787");

    for (std::string const bad : { "GET /\r\n\r\n", "GET / HTTP/2\r\n\r\n", "GET nothing HTTP/1.1\r\n\r\n", "GET / HTTP/1.1\r\nno colon\r\n\r\n" }) {
        httplib::Request other;
        auto refusal = parse_head(bad, other);
        ASSERT_TRUE(refusal) << bad;
        EXPECT_EQ(refusal->status, 400) << bad;
    }
    EXPECT_EQ(host_name_of("[::1]:8787"), "::1");
    EXPECT_EQ(host_name_of("LocalHost:80"), "localhost");
}

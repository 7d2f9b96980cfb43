/*
 * Tests page requests, content types and the embedded page. Request tests use small tables that
 * FixtureTable compresses from literal text, and go through answer_page_request as a whole. The
 * embedded page is instead compared with the files under ZUB_PAGE_DIR, entry by entry, through
 * find_page_file and brotli_expand. Content types are checked from a path and leading bytes, with
 * no table involved.
 */
#include "content_type.h"
#include "page_server.h"

#include <algorithm>
#include <brotli/encode.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace zub;
namespace fs = std::filesystem;

namespace {

// The span borrows the string's storage, so the text must outlive it and stay unmodified.
std::span<unsigned char const> bytes_of(std::string const& text)
{
    return { reinterpret_cast<unsigned char const*>(text.data()), text.size() };
}

// A small table built the way the generator builds the real one.
class FixtureTable {
public:
    explicit FixtureTable(std::vector<std::pair<std::string, std::string>> files)
    {
        // A PageTable is sorted by path; pairs compare by their first member, which is the path
        // here.
        std::sort(files.begin(), files.end());
        for (auto& [path, content] : files) {
            size_t size = BrotliEncoderMaxCompressedSize(content.size()) + 16;
            std::vector<unsigned char> out(size);
            // size carries the buffer's capacity in and the compressed length out, so the buffer
            // is cut to it afterwards.
            BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                reinterpret_cast<uint8_t const*>(content.data()), &size, out.data());
            out.resize(size);
            m_paths.push_back(path);
            m_compressed.push_back(std::move(out));
            m_sizes.push_back(content.size());
        }
        // PageFile only holds views, so the entries are made after the other vectors have stopped
        // growing. Taken inside the first loop, a view of a short path could dangle once m_paths
        // reallocated and moved its strings.
        for (size_t i = 0; i < m_paths.size(); ++i)
            m_files.push_back({ m_paths[i], "text/plain", m_compressed[i], m_sizes[i] });
    }
    // The returned span points into m_files and is valid only while this object lives.
    PageTable table() const { return m_files; }

private:
    std::vector<std::string> m_paths;
    std::vector<std::vector<unsigned char>> m_compressed;
    std::vector<size_t> m_sizes;
    std::vector<PageFile> m_files;
};

FixtureTable const& site()
{
    // Built on the first call and shared by later ones. "/docs" has no extension, so it can match
    // only exactly, while "/about.html" lets "/about" be found through its added extension.
    static FixtureTable const table({
        { "/index.html", "INDEX" },
        { "/pet.css", "CSS" },
        { "/pet.js", "JS" },
        { "/about.html", "ABOUT" },
        { "/assets/pet-actions.json", "{}" },
        { "/assets/my pet.png", "PNG" },
        { "/docs", "DOCS" },
    });
    return table;
}

TEST(PageRequests, ResolveByTheServingRules)
{
    struct Case {
        char const* address;
        char const* body;
    };
    // "/about/" loses its slash and then finds "/about.html". "/a/b/c?x=/pet.css" gives the index
    // because the query is dropped before lookup, so the file named in it does not count. Unknown
    // paths, a bare folder and the malformed escape "%zz" also end at the index.
    Case const cases[] = {
        { "/", "INDEX" },
        { "", "INDEX" },
        { "/index.html?desktop=1&user_id=web-demo-user", "INDEX" },
        { "/pet.css?v=20260624-rig-motion", "CSS" },
        { "/pet.js#top", "JS" },
        { "/assets/pet-actions.json?t=1750000000000", "{}" },
        { "/index", "INDEX" },
        { "/about", "ABOUT" },
        { "/about/", "ABOUT" },
        { "/pet.css/", "CSS" },
        { "/%70et.js", "JS" },
        { "/assets/my%20pet.png", "PNG" },
        { "/docs", "DOCS" },
        { "/missing.json", "INDEX" },
        { "/assets/", "INDEX" },
        { "/a/b/c?x=/pet.css", "INDEX" },
        { "/%zz", "INDEX" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.address);
        auto response = answer_page_request(site().table(), c.address);
        // Stops this test on an empty answer, since the next line dereferences it.
        ASSERT_TRUE(response);
        EXPECT_EQ(response->body, c.body);
    }
}

TEST(PageRequests, NotFoundOnlyWithoutIndex)
{
    // Without an index there is nothing to fall back on, so unknown paths and "/" get no answer,
    // yet a file that is present is still served.
    FixtureTable const bare(std::vector<std::pair<std::string, std::string>> { { "/pet.css", "CSS" } });
    EXPECT_FALSE(answer_page_request(bare.table(), "/missing"));
    EXPECT_FALSE(answer_page_request(bare.table(), "/"));
    EXPECT_TRUE(answer_page_request(bare.table(), "/pet.css"));
}

TEST(ContentTypes, FormatFirstThenExtensionElseHtml)
{
    std::string const png("\x89PNG\r\n\x1a\nrest", 12);
    // The length is given because a string built from the bare literal would end at its first zero
    // byte. These four bytes put "ftyp" at offset 4, where the signature expects it.
    std::string const mp4 = std::string("\0\0\0\x18", 4) + "ftypisom";
    std::string const webm = "\x1a\x45\xdf\xa3\x01\x00\x00\x00\x00\x00\x00\x1f\x42\x86\x81\x01webm";
    std::string const jpeg = "\xff\xd8\xff\xe0";
    // Four bytes of "RIFF" and four of size put "WEBP" at offset 8; with "VP8 " that makes the 16
    // given as length.
    std::string const webp = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16);
    struct Case {
        char const* path;
        std::string bytes;
        char const* type;
    };
    // The png, jpg, webm and webp rows can pass only by their bytes, as the extension table has no
    // entry for them. "/renamed.txt" shows bytes winning over the name, "/broken.mp4" shows the
    // extension deciding when no signature matches, and the .md and .exe rows show the default.
    Case const cases[] = {
        { "/index.html", "<!doctype html>", "text/html" },
        { "/pet.css", ":root{}", "text/css" },
        { "/pet.js", "'use strict'", "text/javascript" },
        { "/assets/pet-actions.json", "{}", "application/json" },
        { "/assets/pet-duck-idle.png", png, "image/png" },
        { "/assets/pet-duck.mp4", mp4, "video/mp4" },
        { "/assets/duck-cutout.webm", webm, "video/webm" },
        { "/assets/photo.jpg", jpeg, "image/jpeg" },
        { "/assets/photo.webp", webp, "image/webp" },
        { "/renamed.txt", png, "image/png" },
        { "/data.csv", "a,b", "text/csv" },
        { "/icon.ico", "not really", "image/vnd.microsoft.icon" },
        { "/ld.jsonld", "{}", "application/ld+json" },
        { "/doc.rtf", "{\\rtf1", "application/rtf" },
        { "/logo.svg", "<svg/>", "image/svg+xml" },
        { "/blob.bin", "x", "application/octet-stream" },
        { "/broken.mp4", "not a video", "video/mp4" },
        { "/README.md", "# notes", "text/html" },
        { "/no-extension", "plain", "text/html" },
        { "/downloads/Zub Desktop Pet_9.9.9_x64-setup.exe", "MZ\x90", "text/html" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(content_type_for(c.path, bytes_of(c.bytes)), c.type);
    }
}

std::string read_file(fs::path const& path)
{
    // Binary mode keeps the bytes unchanged; a file that cannot be opened reads as empty.
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// A page file as the build embeds it: the project's version in place of its placeholder.
std::string as_built(std::string text)
{
    constexpr std::string_view placeholder = "@ZUB_VERSION@";
    // The search resumes at the start of the inserted version, so the loop ends only if
    // ZUB_VERSION does not itself contain the placeholder.
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at))
        text.replace(at, placeholder.size(), ZUB_VERSION);
    return text;
}

TEST(EmbeddedPage, EveryFileComesBackByteForByte)
{
    fs::path const root = ZUB_PAGE_DIR;
    auto const table = embedded_page_table();
    size_t files = 0;
    for (auto const& item : fs::recursive_directory_iterator(root)) {
        if (!item.is_regular_file())
            continue;
        ++files;
        std::string path = "/";
        // The relative path in generic form matches the table's keys: assets/pet.js under the root
        // becomes "/assets/pet.js".
        path += fs::relative(item.path(), root).generic_string();
        SCOPED_TRACE(path);
        // Looked up directly, because answer_page_request would hide a missing file behind the
        // index.
        auto const* entry = find_page_file(table, path);
        ASSERT_NE(entry, nullptr) << "not embedded";
        auto const original = read_file(item.path());
        EXPECT_EQ(entry->content_type, content_type_for(path, bytes_of(original)));
        auto expanded = brotli_expand(entry->compressed, entry->expanded_size);
        ASSERT_TRUE(expanded) << expanded.error();
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files in full.
        EXPECT_TRUE(*expanded == as_built(original)) << "expanded bytes differ";
    }
    // Each file on disk has already been found in the table, so equal counts rule out extra
    // entries.
    EXPECT_EQ(table.size(), files) << "the table holds files the folder does not";
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end(), [](auto const& a, auto const& b) { return a.path < b.path; }));
}

TEST(EmbeddedPage, DamagedEntryIsNotServed)
{
    // Not a valid Brotli stream; the result must be an error, not partial output.
    unsigned char const garbage[] = { 0xff, 0x00, 0x13, 0x37 };
    EXPECT_FALSE(brotli_expand(garbage, 10));
}

}

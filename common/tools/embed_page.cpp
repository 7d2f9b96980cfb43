// Build-time generator: turns every file of the page folder into a Brotli-compressed
// entry of the read-only page table, written out as C++ source.
//
//   embed_page <page folder> <output .cpp> [@NAME@=value ...]
//
// Each @NAME@=value replaces @NAME@ by value in the folder's text files (the build's
// version in the page's download address), so the page names no version of its own.

#include "content_type.h"

#include <algorithm>
#include <brotli/encode.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string path;
    std::vector<unsigned char> bytes;
};

struct Substitution {
    std::string placeholder;
    std::string value;
};

std::vector<unsigned char> read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

std::vector<unsigned char> compress(std::vector<unsigned char> const& bytes)
{
    // Best compression for the page's text; large media barely shrinks, so spare the build the time.
    int const quality = bytes.size() > (1u << 20) ? 5 : BROTLI_MAX_QUALITY;
    size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
    std::vector<unsigned char> out(size ? size : 16);
    size = out.size();
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(), bytes.data(), &size, out.data()))
        throw std::runtime_error("brotli compression failed");
    out.resize(size);
    return out;
}

std::string string_literal(std::string const& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\%03o", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void substitute(std::vector<unsigned char>& bytes, Substitution const& substitution)
{
    std::string text(bytes.begin(), bytes.end());
    for (auto at = text.find(substitution.placeholder); at != std::string::npos; at = text.find(substitution.placeholder, at + substitution.value.size()))
        text.replace(at, substitution.placeholder.size(), substitution.value);
    bytes.assign(text.begin(), text.end());
}

std::vector<Entry> collect(fs::path const& root, std::vector<Substitution> const& substitutions)
{
    std::vector<Entry> entries;
    for (auto const& item : fs::recursive_directory_iterator(root)) {
        if (!item.is_regular_file())
            continue;
        std::string path = "/"; // appended: GCC 12 takes "/" + text for an overlapping copy (-Wrestrict)
        path += fs::relative(item.path(), root).generic_string();
        auto bytes = read_file(item.path());
        if (zub::content_type_for(path, bytes).starts_with("text/")) {
            for (auto const& substitution : substitutions)
                substitute(bytes, substitution);
        }
        entries.push_back({ std::move(path), std::move(bytes) });
    }
    std::sort(entries.begin(), entries.end(), [](Entry const& a, Entry const& b) { return a.path < b.path; });
    return entries;
}

std::string generate(std::vector<Entry> const& entries)
{
    std::ostringstream out;
    out << "// Generated at build time from the page folder. Do not edit.\n"
        << "#include \"page_table.h\"\n\nnamespace zub {\nnamespace {\n\n";
    std::vector<size_t> compressed_sizes;
    for (size_t i = 0; i < entries.size(); ++i) {
        auto const compressed = compress(entries[i].bytes);
        compressed_sizes.push_back(compressed.size());
        out << "// " << entries[i].path << "\nconstexpr unsigned char file_" << i << "[] = {";
        for (size_t j = 0; j < compressed.size(); ++j)
            out << (j == 0 ? "\n" : j % 24 ? "," : ",\n") << static_cast<unsigned>(compressed[j]);
        out << "\n};\n\n";
    }
    out << "constexpr PageFile files[] = {\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        auto const& entry = entries[i];
        out << "    { " << string_literal(entry.path) << ", "
            << string_literal(std::string(zub::content_type_for(entry.path, entry.bytes))) << ", { file_" << i << ", "
            << compressed_sizes[i] << " }, " << entry.bytes.size() << " },\n";
    }
    if (entries.empty())
        out << "    { \"\", \"\", {}, 0 },\n";
    out << "};\n\n}\n\nPageTable embedded_page_table()\n{\n    return PageTable(files).first(" << entries.size()
        << ");\n}\n\n}\n";
    return out.str();
}

}

int main(int argc, char** argv)
{
    std::vector<Substitution> substitutions;
    for (int i = 3; i < argc; ++i) {
        std::string_view const argument = argv[i];
        auto const equals = argument.find('=');
        if (equals == std::string_view::npos || equals == 0)
            argc = 0;
        else
            substitutions.push_back({ std::string(argument.substr(0, equals)), std::string(argument.substr(equals + 1)) });
    }
    if (argc < 3) {
        std::cerr << "usage: embed_page <page folder> <output .cpp> [@NAME@=value ...]\n";
        return 2;
    }
    try {
        auto const source = generate(collect(argv[1], substitutions));
        std::ofstream(argv[2], std::ios::binary) << source;
    } catch (std::exception const& e) {
        std::cerr << "embed_page: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

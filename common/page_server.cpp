/*
 * Answers page requests from a table of brotli-compressed files. An address is reduced to a
 * decoded path, which is looked up as it stands, then with ".html" added, and last replaced by the
 * index page; the file found is expanded into the response. There is no response when even the
 * index page is absent or the data does not expand to its recorded size. The table must be sorted
 * by path, because the lookup is a binary search.
 */
#include "page_server.h"

#include "hex_digit.h"

#include <algorithm>
#include <brotli/decode.h>

namespace zub {

namespace {

// Malformed escapes stay as they were written.
std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Two characters must follow the percent sign: "%41" becomes "A", while "a%4" is kept
        // whole.
        if (text[i] == '%' && i + 2 < text.size()) {
            auto const high = hex_value(text[i + 1]);
            auto const low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}

PageFile const* find_page_file(PageTable table, std::string_view path)
{
    auto it = std::lower_bound(table.begin(), table.end(), path,
        [](PageFile const& file, std::string_view key) { return file.path < key; });
    return it != table.end() && it->path == path ? &*it : nullptr;
}

std::string page_request_path(std::string_view address)
{
    // The query and fragment are cut off before decoding, so an escaped "%3F" stays part of the
    // path.
    auto path = address.substr(0, address.find_first_of("?#"));
    if (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    auto decoded = percent_decode(path);
    if (decoded.empty())
        decoded = "index.html";
    if (decoded.front() == '/')
        decoded.erase(0, 1);
    return decoded;
}

std::optional<PageResponse> answer_page_request(PageTable table, std::string_view address)
{
    // Not "/" + page_request_path(...): GCC 12 warns falsely (-Wrestrict) on that form.
    std::string key = "/";
    key += page_request_path(address);
    auto const* file = find_page_file(table, key);
    if (!file)
        file = find_page_file(table, key + ".html");
    if (!file)
        file = find_page_file(table, "/index.html");
    if (!file)
        return std::nullopt;

    auto body = brotli_expand(file->compressed, file->expanded_size);
    if (!body)
        return std::nullopt;
    return PageResponse { std::move(*body), file->content_type };
}

Expected<std::string> brotli_expand(std::span<unsigned char const> compressed, size_t expanded_size)
{
    std::string out(expanded_size, '\0');
    size_t out_size = expanded_size;
    auto const result = BrotliDecoderDecompress(compressed.size(), compressed.data(), &out_size,
        reinterpret_cast<uint8_t*>(out.data()));
    // On success out_size holds the bytes written, so data shorter than recorded is refused too.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != expanded_size)
        return Error { "page file is damaged" };
    return out;
}

}

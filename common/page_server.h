#pragma once
// Answers the webview's requests to the app origin from the page table.

#include "page_table.h"
#include "result.h"

#include <optional>
#include <string>
#include <string_view>

namespace zub {

struct PageResponse {
    std::string body;
    std::string_view content_type;
};

// The table key a request address resolves to before lookup: query and fragment dropped,
// one trailing '/' removed, percent-escapes decoded, "" meaning "index.html", no leading '/'.
std::string page_request_path(std::string_view address);

// Empty when the table cannot answer at all (it has no index.html).
std::optional<PageResponse> answer_page_request(PageTable, std::string_view address);

Expected<std::string> brotli_expand(std::span<unsigned char const> compressed, size_t expanded_size);

}

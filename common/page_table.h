#pragma once
// The page's files, compressed at build time and compiled into the program.

#include <cstddef>
#include <span>
#include <string_view>

namespace zub {

struct PageFile {
    std::string_view path; // "/index.html": leading slash, '/' between folders
    std::string_view content_type;
    std::span<unsigned char const> compressed; // Brotli
    size_t expanded_size;
};

// Sorted by path.
using PageTable = std::span<PageFile const>;

// Defined by the generated source of the page folder the program was built with.
PageTable embedded_page_table();

PageFile const* find_page_file(PageTable, std::string_view path);

}

#pragma once
// The content type a page file is served with: its bytes decide first, then its extension.

#include <span>
#include <string_view>

namespace zub {

std::string_view content_type_for(std::string_view path, std::span<unsigned char const> bytes);

}

/*
 * Finds the first raw NUL byte in a text and words it as the JSON library's own parse error,
 * giving nothing when there is none.
 */
#include "json_text.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace zub {

std::optional<Error> nul_byte_error(std::string_view text)
{
    auto const at = text.find('\0');
    if (at == std::string_view::npos)
        return {};
    auto const before = text.substr(0, at);
    auto const line_start = before.rfind('\n');
    // The column counts from the last line break: for "a\nb\0" the NUL is at 3 and the break at 1,
    // so column 2.
    nlohmann::detail::position_t const position {
        at + 1,
        line_start == std::string_view::npos ? at + 1 : at - line_start,
        static_cast<size_t>(std::count(before.begin(), before.end(), '\n')),
    };
    auto const what = "syntax error while parsing value - invalid NUL byte at offset " + std::to_string(at) + "; a JSON text holds none";
    return Error { nlohmann::json::parse_error::create(101, position, what, nullptr).what() };
}

}

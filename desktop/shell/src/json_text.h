#pragma once
// Checks on JSON text before the JSON library reads it.

#include "result.h"

#include <optional>
#include <string_view>

namespace zub {

// The JSON library takes a NUL byte for the end of its input, so a value followed by
// "\0junk" would pass as a whole text. No JSON text may hold a raw NUL byte anywhere:
// this names the first one, with its line and column, in the library's error format.
std::optional<Error> nul_byte_error(std::string_view text);

}

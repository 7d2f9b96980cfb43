#pragma once
// Integers read from parsed JSON, strictly: a number written with a fraction or an exponent
// is not an integer even when its value is whole (nlohmann's number types keep 12 and 12.0
// apart), and nothing is rounded, clamped or wrapped. Each caller words its own errors.

#include <concepts>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

namespace zub {

enum class JsonInteger {
    read,
    not_an_integer,
    out_of_range,
};

// Reads `value` into `out` when it is an integer from `low` to `high`; `out` is left as it
// was otherwise.
template<std::integral Integer>
JsonInteger read_json_integer(nlohmann::json const& value, Integer& out,
    Integer low = std::numeric_limits<Integer>::min(), Integer high = std::numeric_limits<Integer>::max())
{
    if (!value.is_number_integer())
        return JsonInteger::not_an_integer;
    auto const within = [&](auto number) { return std::cmp_greater_equal(number, low) && std::cmp_less_equal(number, high); };
    if (value.is_number_unsigned() ? !within(value.get<uint64_t>()) : !within(value.get<int64_t>()))
        return JsonInteger::out_of_range;
    out = value.get<Integer>();
    return JsonInteger::read;
}

}

/*
 * Runs one table of JSON texts through read_json_integer with three targets: int32_t, uint64_t and
 * an int64_t limited to -5 to 5. Each row names the verdict expected from each target.
 */
#include "json_integer.h"

#include <gtest/gtest.h>
#include <string>

using namespace zub;

namespace {

TEST(JsonInteger, ReadsOnlyWholeNumbersWrittenAsIntegersWithinTheRange)
{
    struct Case {
        char const* text;
        JsonInteger int32;
        JsonInteger uint64;
        JsonInteger small; // from -5 to 5
    };
    auto const read = JsonInteger::read;
    auto const type = JsonInteger::not_an_integer;
    auto const range = JsonInteger::out_of_range;
    // 2147483648 is one past the int32_t maximum, so int32 refuses it and uint64 takes it. 12.0
    // and 1e2 are whole in value but parse as floating point, so they count as the wrong type, not
    // as out of range.
    Case const cases[] = {
        { "0", read, read, read },
        { "-5", read, range, read },
        { "6", read, read, range },
        { "2147483647", read, read, range },
        { "2147483648", range, read, range },
        { "-2147483648", read, range, range },
        { "-2147483649", range, range, range },
        { "18446744073709551615", range, read, range },
        { "-9223372036854775808", range, range, range },
        { "12.0", type, type, type },
        { "1e2", type, type, type },
        { "\"7\"", type, type, type },
        { "null", type, type, type },
        { "true", type, type, type },
        { "[1]", type, type, type },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto const value = nlohmann::json::parse(c.text);
        // No row holds 42, so finding it afterwards shows that a refused read left the target
        // alone.
        int32_t int32 = 42;
        EXPECT_EQ(read_json_integer(value, int32), c.int32);
        uint64_t uint64 = 42;
        EXPECT_EQ(read_json_integer(value, uint64), c.uint64);
        int64_t small = 42;
        EXPECT_EQ(read_json_integer(value, small, int64_t { -5 }, int64_t { 5 }), c.small);
        if (c.int32 == read)
            EXPECT_EQ(std::to_string(int32), value.dump());
        else
            EXPECT_EQ(int32, 42) << "changed on refusal";
    }
}

}

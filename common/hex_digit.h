#pragma once
// The value of one hexadecimal digit, for the percent-decoders of page paths and pairing links.

namespace zub {

// 0 to 15, or -1 when the character is no hexadecimal digit.
constexpr int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}

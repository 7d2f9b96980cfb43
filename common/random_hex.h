#pragma once

// Random hexadecimal text from the kernel's generator, for names that work as keys
// (a bridge key, a photo or job id someone else must not guess).

#include <sys/random.h>

#include <array>
#include <cstddef>
#include <string>

template<std::size_t Bytes>
std::string random_hex()
{
    std::array<unsigned char, Bytes> bytes {};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        auto const got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got > 0)
            filled += static_cast<std::size_t>(got);
        // Only an interrupted call returns early before the pool is ready; try again.
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(Bytes * 2);
    for (auto byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0xf];
    }
    return text;
}

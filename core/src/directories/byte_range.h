// ByteRange: a half-open range [start, end) of byte offsets in a file.
// WideRange: a range as asked for, before any bounds test, with exact bounds.
#pragma once

#include <cstdint>
#include <string>

#include "directories/uint128.h"

namespace quenda {

struct ByteRange {
    uint64_t start = 0;
    uint64_t end = 0;

    // Printed as "start..end" in the range messages.
    std::string to_string() const { return std::to_string(start) + ".." + std::to_string(end); }

    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// A range handed to a read, which tests it against the file or slice before
// anything is read. Offsets and lengths come from index files, and a start
// plus a length can pass 2^64 - 1: the bounds are kept exact instead of
// wrapping, so such a range fails the read's bounds test like any range past
// the end, and its message shows the true end.
struct WideRange {
    uint128_t start = 0;
    uint128_t end = 0;

    constexpr WideRange() = default;
    constexpr WideRange(uint128_t first, uint128_t past_last) : start(first), end(past_last) {}
    constexpr WideRange(ByteRange range) : start(range.start), end(range.end) {}

    // [start, start + length), the end summed without wrapping.
    static constexpr WideRange at(uint64_t first, uint64_t length) {
        return WideRange(first, uint128_t{first} + length);
    }

    // Printed as "start..end", both in decimal, like ByteRange.
    std::string to_string() const { return to_decimal(start) + ".." + to_decimal(end); }
};

}  // namespace quenda

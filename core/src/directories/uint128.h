// uint128_t: the unsigned 128-bit integer of segment ids and of exact byte
// ranges, and its decimal text.
#pragma once

#include <cstdint>
#include <string>

namespace quenda {

__extension__ typedef unsigned __int128 uint128_t;

// Decimal text of a 128-bit value.
inline std::string to_decimal(uint128_t value) {
    if (value <= UINT64_MAX) return std::to_string(static_cast<uint64_t>(value));
    std::string out;
    do {
        out.insert(out.begin(), static_cast<char>('0' + static_cast<unsigned>(value % 10)));
        value /= 10;
    } while (value != 0);
    return out;
}

}  // namespace quenda

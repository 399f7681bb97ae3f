// ByteRange: a half-open range [start, end) of byte offsets in a file.
#pragma once

#include <cstdint>
#include <string>

namespace quenda {

struct ByteRange {
    uint64_t start = 0;
    uint64_t end = 0;

    // Printed as "start..end" in the range messages.
    std::string to_string() const { return std::to_string(start) + ".." + std::to_string(end); }

    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

}  // namespace quenda

// SegmentId: a segment's 128-bit id, and SegmentFiles: the four file names
// derived from it ("seg_" + 32 lowercase hex digits + extension).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "directories/uint128.h"

namespace quenda::segment {

struct SegmentId {
    uint128_t value = 0;

    // Hexadecimal digits of either case after an optional "+", any number of
    // leading zeros, value below 2^128; anything else gives none.
    static std::optional<SegmentId> from_hex(std::string_view text);

    // 32 lowercase hexadecimal digits, zero-padded.
    std::string to_hex() const;

    friend bool operator==(const SegmentId&, const SegmentId&) = default;
};

struct SegmentFiles {
    std::string terms;
    std::string post;
    std::string store;
    std::string meta;

    explicit SegmentFiles(SegmentId id);
};

}  // namespace quenda::segment

// The parser refuses some in-range numbers as too large: a zero written with a
// large exponent ("0e400") and an integer part of 309 digits or more (which a
// negative exponent may bring back into range). Such numbers are rewritten as
// an equal, shorter number padded with spaces, so every offset stays the same,
// and the original text is kept for the values and the messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quenda::dsl::json {

struct NumberPatch {
    size_t offset;  // where the number starts, in the input and in the copy
    size_t length;  // of the original text
};

struct PatchedInput {
    std::vector<uint8_t> bytes;        // the input with the numbers rewritten
    std::vector<NumberPatch> patches;  // by ascending offset

    // The original text of a rewritten number starting at `offset`, if any.
    std::string_view original_at(std::span<const uint8_t> original, size_t offset) const;
};

// Rewrites every such number from `from` (the start of a number, outside
// any string) to the end of the input.
PatchedInput patch_numbers(std::span<const uint8_t> bytes, size_t from);

// The JSON number starting at `offset`, read greedily; empty when none.
std::string_view number_at(std::span<const uint8_t> bytes, size_t offset);

}  // namespace quenda::dsl::json

// The parser refuses some well-formed JSON: numbers it finds too large (a zero
// with a large exponent such as "0e400", an integer part of 309 digits or
// more, any number beyond the 64-bit float range) and a "\uD800"-style escape
// with no low surrogate after it. Whether such a token is an error depends on
// whether it is read or skipped, which only the typed reader knows; so after
// the parser refused one, the input is read again from a copy in which every
// number is written as "0" and every such escape as a lone low surrogate
// (which the parser takes), padded so that each offset stays the same. The
// reader then looks at the original bytes at the same offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quenda::dsl::json {

// A copy of `bytes` rewritten from `from` to the end: `from` is the start of a
// number, or, when `in_string`, the backslash of an escape inside a string.
std::vector<uint8_t> patch_input(std::span<const uint8_t> bytes, size_t from, bool in_string);

// The JSON number starting at `offset`, read greedily; empty when none.
std::string_view number_at(std::span<const uint8_t> bytes, size_t offset);

// The offset of the backslash of the first escaped surrogate without its pair
// in the string whose closing quote is at `close`; `close` when there is none.
size_t lone_surrogate_at(std::span<const uint8_t> bytes, size_t close);

}  // namespace quenda::dsl::json

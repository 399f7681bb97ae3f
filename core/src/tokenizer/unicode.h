// Character properties, UTF-8 decoding and lowercasing over the Unicode 17.0
// tables. Input is meant to be valid UTF-8; a byte that does not begin a
// valid sequence is decoded alone as an invalid unit, which has no property
// and is never changed by lowercasing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quenda::tokenizer {

// One decoded unit: a character, or a single byte of invalid UTF-8.
struct DecodedChar {
    char32_t code_point;  // the byte's value when invalid
    uint8_t length;       // bytes taken, 1 to 4
    bool valid;
};

// The unit starting at byte `pos` (< text.size()). Overlong forms,
// surrogates and values above U+10FFFF are invalid.
DecodedChar decode_utf8(std::string_view text, size_t pos) noexcept;

// Appends the UTF-8 form of a code point; a surrogate or a value above
// U+10FFFF, which have none, is written as U+FFFD.
void append_utf8(std::string& out, char32_t c);

bool is_white_space_slow(char32_t c) noexcept;
bool is_alphanumeric_slow(char32_t c) noexcept;

// Unicode White_Space.
inline bool is_white_space(char32_t c) noexcept {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return is_white_space_slow(c);
}

// An ASCII letter or digit, or a character that is Alphabetic or of general
// category Nd, Nl or No.
inline bool is_alphanumeric(char32_t c) noexcept {
    if (c < 0x80) {
        return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    }
    return is_alphanumeric_slow(c);
}

// Unicode Cased and Case_Ignorable, the inputs of the Final_Sigma condition.
bool is_cased(char32_t c) noexcept;
bool is_case_ignorable(char32_t c) noexcept;

// Appends the full lowercase mapping of one character taken without context:
// U+0130 gives U+0069 U+0307 and a capital sigma always gives U+03C3.
void append_lowercase(std::string& out, char32_t c);

// The Unicode default lowercase conversion of a whole text: full mappings,
// and a capital sigma becomes a final sigma where the Final_Sigma condition
// holds. No language tailoring; invalid bytes are copied unchanged.
std::string to_lowercase(std::string_view text);

}  // namespace quenda::tokenizer

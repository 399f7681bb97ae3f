// The languages of the Snowball stemmers, with their fixed 8-bit values.
#pragma once

#include <cstdint>

namespace quenda::tokenizer {

enum class StemmerLanguage : uint8_t {
    Arabic = 0,
    Danish = 1,
    Dutch = 2,
    English = 3,
    Finnish = 4,
    French = 5,
    German = 6,
    Greek = 7,
    Hungarian = 8,
    Italian = 9,
    Norwegian = 10,
    Portuguese = 11,
    Romanian = 12,
    Russian = 13,
    Spanish = 14,
    Swedish = 15,
    Tamil = 16,
    Turkish = 17,
};

inline constexpr int kStemmerLanguageCount = 18;

}  // namespace quenda::tokenizer

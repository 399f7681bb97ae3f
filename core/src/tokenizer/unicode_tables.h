// The Unicode 17.0 character tables behind unicode.h, defined in the generated
// unicode_tables.cpp. Every table is sorted by code point and its entries do
// not overlap, so a lookup is one binary search.
#pragma once

#include <cstdint>
#include <span>

namespace quenda::tokenizer {

// The code points first..last, both included.
struct CodePointRange {
    char32_t first;
    char32_t last;
};

// The code points first, first + stride, ... up to last lowercase to
// themselves plus delta.
struct CaseRun {
    char32_t first;
    char32_t last;
    int32_t delta;
    uint32_t stride;
};

// A code point whose lowercase is more than one character.
struct MultiLowercase {
    char32_t code_point;
    char32_t mapping[3];
    uint8_t length;
};

// Alphabetic, or of general category Nd, Nl or No.
extern const std::span<const CodePointRange> kAlphanumericRanges;
extern const std::span<const CodePointRange> kWhiteSpaceRanges;
extern const std::span<const CodePointRange> kCasedRanges;
extern const std::span<const CodePointRange> kCaseIgnorableRanges;
// The context-free full lowercase mapping: the unconditional special casings
// over the simple mapping; characters in neither table map to themselves.
extern const std::span<const CaseRun> kLowercaseRuns;
extern const std::span<const MultiLowercase> kMultiLowercase;

}  // namespace quenda::tokenizer

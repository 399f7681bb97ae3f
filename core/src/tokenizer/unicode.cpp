/*
 * Implements UTF-8 decoding and encoding, property lookups and lowercasing. Property checks
 * binary-search sorted range tables; append_lowercase consults the multi-character table before
 * the stride runs; to_lowercase walks the text unit by unit, tracking whether the last
 * non-ignorable character was cased so that a capital sigma turns final when no_cased_after also
 * holds.
 */
#include "tokenizer/unicode.h"

#include <algorithm>
#include <span>

#include "tokenizer/unicode_tables.h"

namespace quenda::tokenizer {
namespace {

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kFinalSigma = 0x03C2;

bool in_ranges(std::span<const CodePointRange> ranges, char32_t c) noexcept {
    // upper_bound finds the first range starting after c, so only the range before it can hold c;
    // with ranges 0x41–0x5A and 0x61–0x7A, c = 0x60 lands on the second, the first ends at 0x5A,
    // and the answer is false.
    auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                               [](char32_t v, const CodePointRange& r) { return v < r.first; });
    return it != ranges.begin() && c <= std::prev(it)->last;
}

bool is_continuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

// The look-ahead half of Final_Sigma: after skipping case-ignorable
// characters from `pos`, the text ends or goes on with a character that is
// not cased. Characters both cased and case-ignorable are skipped.
bool no_cased_after(std::string_view text, size_t pos) noexcept {
    while (pos < text.size()) {
        const DecodedChar d = decode_utf8(text, pos);
        // An invalid byte has no property, so it counts as not cased and the condition holds.
        if (!d.valid) return true;
        if (!is_case_ignorable(d.code_point)) return !is_cased(d.code_point);
        pos += d.length;
    }
    return true;
}

}  // namespace

DecodedChar decode_utf8(std::string_view text, size_t pos) noexcept {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(pos);
    const DecodedChar invalid{b0, 1, false};
    if (b0 < 0x80) return {b0, 1, true};
    // Sequence length, payload bits of the lead byte, smallest value that
    // needs this length (anything below is an overlong form).
    size_t length = 0;
    char32_t c = 0;
    char32_t min = 0;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms, and leads past 0xF4
    // would exceed U+10FFFF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        c = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        c = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        c = b0 & 0x07;
        min = 0x10000;
    } else {
        return invalid;
    }
    // pos < text.size() is required, so this subtraction cannot wrap; a truncated sequence is
    // invalid.
    if (length > text.size() - pos) return invalid;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char b = byte(pos + i);
        if (!is_continuation(b)) return invalid;
        // For E2 82 AC, c starts at 0x2, becomes 0x82, then 0x20AC.
        c = (c << 6) | (b & 0x3F);
    }
    // E0 80 80 would decode to 0, below min 0x800, and is rejected as overlong; an invalid unit
    // has length 1, so the caller moves on by one byte.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return invalid;
    return {c, static_cast<uint8_t>(length), true};
}

void append_utf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // For U+00E9: 0xC0 | 3 gives 0xC3, then 0x80 | 0x29 gives 0xA9.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool is_white_space_slow(char32_t c) noexcept { return in_ranges(kWhiteSpaceRanges, c); }
bool is_alphanumeric_slow(char32_t c) noexcept { return in_ranges(kAlphanumericRanges, c); }
bool is_cased(char32_t c) noexcept { return in_ranges(kCasedRanges, c); }
bool is_case_ignorable(char32_t c) noexcept { return in_ranges(kCaseIgnorableRanges, c); }

void append_lowercase(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c));
        return;
    }
    auto multi = std::lower_bound(kMultiLowercase.begin(), kMultiLowercase.end(), c,
                                  [](const MultiLowercase& m, char32_t v) { return m.code_point < v; });
    // Multi-character mappings are checked first and take precedence over the runs.
    if (multi != kMultiLowercase.end() && multi->code_point == c) {
        for (uint8_t i = 0; i < multi->length; ++i) append_utf8(out, multi->mapping[i]);
        return;
    }
    auto run = std::upper_bound(kLowercaseRuns.begin(), kLowercaseRuns.end(), c,
                                [](char32_t v, const CaseRun& r) { return v < r.first; });
    if (run != kLowercaseRuns.begin()) {
        const CaseRun& r = *std::prev(run);
        // With first 0x100, stride 2 and delta 1, 0x102 (offset 2) becomes 0x103 while 0x101
        // (offset 1) stays; the int64_t arithmetic lets a negative delta lower c.
        if (c <= r.last && (c - r.first) % r.stride == 0) {
            c = static_cast<char32_t>(static_cast<int64_t>(c) + r.delta);
        }
    }
    append_utf8(out, c);
}

std::string to_lowercase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // The look-behind half of Final_Sigma: the last character before here
    // that is not case-ignorable exists and is cased.
    bool cased_before = false;
    size_t pos = 0;
    while (pos < text.size()) {
        const DecodedChar d = decode_utf8(text, pos);
        pos += d.length;
        // An invalid byte is copied as is and breaks the look-behind as a non-cased character
        // would.
        if (!d.valid) {
            out.push_back(static_cast<char>(d.code_point));
            cased_before = false;
            continue;
        }
        const char32_t c = d.code_point;
        // pos already points past the sigma, so the look-ahead starts at the next unit: in the
        // Greek capitals O, D, O, Σ the Σ follows a cased letter and ends the text, so it becomes
        // U+03C2, while a lone Σ becomes U+03C3.
        if (c == kCapitalSigma && cased_before && no_cased_after(text, pos)) {
            append_utf8(out, kFinalSigma);
        } else {
            append_lowercase(out, c);
        }
        // Case-ignorable characters leave the flag unchanged, which lets them sit between a cased
        // letter and the sigma.
        if (!is_case_ignorable(c)) cased_before = is_cased(c);
    }
    return out;
}

}  // namespace quenda::tokenizer

/*
 * Classifies JSON number text as Unsigned, Signed or Float, and converts it to 64-bit and 32-bit
 * floats. Float text is parsed under the "C" locale, and json_number_length measures a number by
 * the JSON grammar.
 */
#include "dsl/json_number.h"

#include <locale.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>

namespace quenda::dsl::json {
namespace {

// The "C" locale, so that a host program's numeric locale never changes how
// a decimal point is read.
locale_t c_locale() {
    // Created on the first call and kept for the rest of the program.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// glibc's conversions are correctly rounded; they need a terminated string.
double parse_f64(std::string_view text) {
    // A string_view need not end in a terminator, so the text is copied into a terminated string
    // first.
    const std::string terminated(text);
    return strtod_l(terminated.c_str(), nullptr, c_locale());
}

float parse_f32(std::string_view text) {
    const std::string terminated(text);
    return strtof_l(terminated.c_str(), nullptr, c_locale());
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Accumulates decimal digits; none on overflow of 64 bits.
std::optional<uint64_t> parse_magnitude(std::string_view digits) {
    uint64_t value = 0;
    for (char c : digits) {
        const auto d = static_cast<uint64_t>(c - '0');
        // value * 10 + d exceeds UINT64_MAX exactly when value > (UINT64_MAX - d) / 10. For
        // "18446744073709551615" the last step has value 1844674407370955161 and d 5, with a bound
        // equal to value, so it passes; a final digit 6 lowers the bound by one and fails.
        if (value > (UINT64_MAX - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

}  // namespace

double Number::to_f64() const {
    switch (cls) {
        case NumberClass::Unsigned: return static_cast<double>(unsigned_value);
        case NumberClass::Signed: return static_cast<double>(signed_value);
        case NumberClass::Float: break;
    }
    return float_value;
}

float Number::to_f32() const {
    switch (cls) {
        case NumberClass::Unsigned: return static_cast<float>(unsigned_value);
        case NumberClass::Signed: return static_cast<float>(signed_value);
        case NumberClass::Float: break;
    }
    // Converted from the text so it rounds once; narrowing float_value would round twice and can
    // land on a different float.
    return parse_f32(text);
}

std::optional<Number> classify_number(std::string_view text) {
    Number n;
    n.text = text;
    const bool integral = text.find_first_of(".eE") == std::string_view::npos;
    const bool negative = !text.empty() && text.front() == '-';
    if (integral) {
        const auto magnitude = parse_magnitude(negative ? text.substr(1) : text);
        if (magnitude && !negative) {
            n.cls = NumberClass::Unsigned;
            n.unsigned_value = *magnitude;
            return n;
        }
        constexpr uint64_t kMinSignedMagnitude = uint64_t{1} << 63;
        // "-0" has magnitude 0 and becomes Float. "-9223372036854775808" has magnitude 2^63, whose
        // two's complement is INT64_MIN. A larger negative magnitude becomes Float.
        if (magnitude && negative && *magnitude != 0 && *magnitude <= kMinSignedMagnitude) {
            n.cls = NumberClass::Signed;
            // Two's complement of the magnitude, without overflowing int64.
            n.signed_value = static_cast<int64_t>(~*magnitude + 1);
            return n;
        }
    }
    n.cls = NumberClass::Float;
    n.float_value = parse_f64(text);
    // "1e400" parses to infinity and gets no class.
    if (std::isinf(n.float_value)) return std::nullopt;
    return n;
}

size_t json_number_length(std::string_view text) {
    size_t i = 0;
    const size_t n = text.size();
    auto digits = [&] {
        const size_t start = i;
        while (i < n && is_digit(text[i])) ++i;
        return i > start;
    };
    if (i < n && text[i] == '-') ++i;
    // A leading zero ends the integer part, so "012" measures 1. A dot or exponent needs a digit
    // after it, so "1." and "1e+" measure 0.
    if (i < n && text[i] == '0') {
        ++i;
    } else if (!digits()) {
        return 0;
    }
    if (i < n && text[i] == '.') {
        ++i;
        if (!digits()) return 0;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        if (!digits()) return 0;
    }
    return i;
}

}  // namespace quenda::dsl::json

/*
 * Rewrites JSON numbers that the parser would refuse, although they are in range, into equal
 * shorter text, and recalls the original text for each. patch_numbers scans a copy of the input,
 * stepping over strings, and replaces each such number in place, padded with spaces so that every
 * later offset stays the same. It records each rewrite as an offset and length.
 * PatchedInput::original_at then maps a parser offset back to the number as written.
 */
#include "dsl/number_patch.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "dsl/json_number.h"

namespace quenda::dsl::json {
namespace {

// Digits the parser accepts in an integer part before its own overflow test
// may fire.
constexpr size_t kSafeIntegerDigits = 308;

std::string_view as_text(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool is_number_start(char c) { return c == '-' || (c >= '0' && c <= '9'); }

// An equal text for a number the parser would refuse although it is in range.
std::optional<std::string> replacement(std::string_view number) {
    // Only numbers that classify as in-range floats are rewritten.
    const auto n = classify_number(number);
    if (!n || n->cls != NumberClass::Float) return std::nullopt;
    // The sign is not counted as a digit: "-12.5e3" has 2 integer digits.
    const bool negative = number.front() == '-';
    const size_t integer_digits = number.find_first_of(".eE") == std::string_view::npos
                                      ? number.size() - negative
                                      : number.find_first_of(".eE") - negative;
    const double value = n->to_f64();
    // A zero written with an exponent is rewritten as "0e0" or "-0e0", keeping its sign; a plain
    // zero stays as written.
    if (value == 0) {
        if (number.find_first_of("eE") == std::string_view::npos) return std::nullopt;
        return std::string(negative ? "-0e0" : "0e0");
    }
    if (integer_digits <= kSafeIntegerDigits) return std::nullopt;
    char buf[32];
    // The shortest scientific text that reads back as the same double; 32 bytes hold any such
    // text.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    return std::string(buf, res.ptr);
}

}  // namespace

std::string_view number_at(std::span<const uint8_t> bytes, size_t offset) {
    if (offset >= bytes.size()) return {};
    const std::string_view rest = as_text(bytes).substr(offset);
    return rest.substr(0, json_number_length(rest));
}

PatchedInput patch_numbers(std::span<const uint8_t> bytes, size_t from) {
    PatchedInput out{std::vector<uint8_t>(bytes.begin(), bytes.end()), {}};
    const std::string_view text = as_text(bytes);
    bool in_string = false;
    size_t i = from;
    while (i < text.size()) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // Steps over the escaped byte too, so an escaped quote does not end the string.
                i += 2;
                continue;
            }
            in_string = c != '"';
            ++i;
        } else if (c == '"') {
            in_string = true;
            ++i;
        } else if (is_number_start(c)) {
            const std::string_view number = number_at(bytes, i);
            if (number.empty()) {
                ++i;
                continue;
            }
            // Every replacement is shorter than the text it replaces.
            if (const auto repl = replacement(number); repl && repl->size() <= number.size()) {
                // A 400-byte number rewritten as 10 bytes leaves 390 spaces after the new text, so
                // the parser still stops at the same offset.
                std::fill_n(out.bytes.begin() + static_cast<ptrdiff_t>(i), number.size(), uint8_t{' '});
                std::copy(repl->begin(), repl->end(), out.bytes.begin() + static_cast<ptrdiff_t>(i));
                // The scan only moves forward, so patches stay sorted by offset, which the binary
                // search in original_at needs.
                out.patches.push_back({i, number.size()});
            }
            i += number.size();
        } else {
            ++i;
        }
    }
    return out;
}

std::string_view PatchedInput::original_at(std::span<const uint8_t> original, size_t offset) const {
    const auto it = std::lower_bound(patches.begin(), patches.end(), offset,
                                     [](const NumberPatch& p, size_t o) { return p.offset < o; });
    // Empty unless a rewritten number starts exactly at this offset.
    if (it == patches.end() || it->offset != offset) return {};
    return as_text(original).substr(it->offset, it->length);
}

}  // namespace quenda::dsl::json

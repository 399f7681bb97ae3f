#include "dsl/input_patch.h"

#include <algorithm>
#include <optional>

#include "dsl/json_number.h"

namespace quenda::dsl::json {
namespace {

std::string_view as_text(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool is_number_start(char c) { return c == '-' || (c >= '0' && c <= '9'); }
bool is_number_char(char c) { return is_number_start(c) || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// The code unit of the four hex digits at `at`, if there are four.
std::optional<unsigned> hex4(std::string_view text, size_t at) {
    if (at > text.size() || text.size() - at < 4) return std::nullopt;
    unsigned value = 0;
    for (size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * 16 + digit;
    }
    return value;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// What the escape starting with the backslash at `at` is, in a string.
enum class Escape : uint8_t { Plain, Pair, Lone };

// The escape at `at` and its length (12 for a pair).
std::pair<Escape, size_t> escape_at(std::string_view text, size_t at) {
    if (at + 1 >= text.size() || text[at + 1] != 'u') return {Escape::Plain, 2};
    const auto unit = hex4(text, at + 2);
    if (!unit) return {Escape::Plain, 2};
    if (is_low_surrogate(*unit)) return {Escape::Lone, 6};
    if (!is_high_surrogate(*unit)) return {Escape::Plain, 6};
    if (text.substr(at + 6, 2) == "\\u") {
        if (const auto low = hex4(text, at + 8); low && is_low_surrogate(*low)) return {Escape::Pair, 12};
    }
    return {Escape::Lone, 6};
}

}  // namespace

std::string_view number_at(std::span<const uint8_t> bytes, size_t offset) {
    if (offset >= bytes.size()) return {};
    const std::string_view rest = as_text(bytes).substr(offset);
    return rest.substr(0, json_number_length(rest));
}

std::vector<uint8_t> patch_input(std::span<const uint8_t> bytes, size_t from, bool in_string) {
    std::vector<uint8_t> out(bytes.begin(), bytes.end());
    const std::string_view text = as_text(bytes);
    size_t i = from;
    while (i < text.size()) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                const auto [kind, length] = escape_at(text, i);
                // The parser takes a lone low surrogate, and the reader
                // refuses it where the string is read.
                if (kind == Escape::Lone) std::copy_n("DC00", 4, out.begin() + static_cast<ptrdiff_t>(i + 2));
                i += length;
                continue;
            }
            in_string = c != '"';
            ++i;
        } else if (c == '"') {
            in_string = true;
            ++i;
        } else if (is_number_start(c)) {
            const size_t length = number_at(bytes, i).size();
            if (length == 0) {
                // Not a number: all of it stays as written, so that no number
                // inside it ("--1", "1.-1") becomes one that, glued to what
                // precedes it, the parser takes ("-0", "1.0").
                while (i < text.size() && is_number_char(text[i])) ++i;
                continue;
            }
            const auto at = out.begin() + static_cast<ptrdiff_t>(i);
            std::fill_n(at, length, uint8_t{' '});
            *at = '0';
            i += length;
        } else {
            ++i;
        }
    }
    return out;
}

size_t lone_surrogate_at(std::span<const uint8_t> bytes, size_t close) {
    const std::string_view text = as_text(bytes).substr(0, std::min(close, bytes.size()));
    // The opening quote is the last one before `close` that no backslash
    // escapes, that is one preceded by an even run of backslashes.
    size_t open = text.size();
    for (size_t j = text.size(); j-- > 0;) {
        if (text[j] != '"') continue;
        size_t run = 0;
        while (run < j && text[j - 1 - run] == '\\') ++run;
        if (run % 2 == 0) {
            open = j;
            break;
        }
    }
    for (size_t i = open + 1; i < text.size();) {
        if (text[i] != '\\') {
            ++i;
            continue;
        }
        const auto [kind, length] = escape_at(text, i);
        if (kind == Escape::Lone) return i;
        i += length;
    }
    return close;
}

}  // namespace quenda::dsl::json

// An independent check of the JSON grammar alone (RFC 8259, strict, UTF-8):
// the oracle for what a skipped value must accept. It knows nothing of number
// ranges or surrogate pairing, which concern only values that are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quenda::fuzz {

// A recursive-descent recognizer over a byte span. at_ is its only state and is advanced by each
// rule. A rule that returns false leaves at_ wherever it stopped, since every caller then gives up
// on the whole input.
class JsonGrammar {
public:
    // Whether `bytes` is exactly one JSON value with optional whitespace
    // around it.
    static bool is_one_value(std::span<const uint8_t> bytes) {
        JsonGrammar g(bytes);
        g.whitespace();
        if (!g.value(0)) return false;
        g.whitespace();
        // Bytes left after the value make the answer false: "1 2" stops with at_ at 2 of 3.
        return g.at_ == bytes.size();
    }

private:
    // Deeper nesting is answered "no": inputs are at most a few KiB.
    static constexpr size_t kMaxDepth = 10000;

    explicit JsonGrammar(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    // -1 marks the end, so it never matches a byte in take or passes any character test.
    int peek() const { return at_ < bytes_.size() ? bytes_[at_] : -1; }
    bool take(uint8_t c) {
        if (peek() != c) return false;
        ++at_;
        return true;
    }
    bool word(const char* w) {
        for (; *w != '\0'; ++w) {
            if (!take(static_cast<uint8_t>(*w))) return false;
        }
        return true;
    }
    void whitespace() {
        while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r') ++at_;
    }
    static bool is_digit(int c) { return c >= '0' && c <= '9'; }
    static bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
    bool digits() {
        if (!is_digit(peek())) return false;
        while (is_digit(peek())) ++at_;
        return true;
    }

    bool value(size_t depth) {
        // Depth counts the enclosing arrays and objects, with the root at 0, so deeper nesting
        // fails instead of recursing further.
        if (depth > kMaxDepth) return false;
        switch (peek()) {
            case '{': return object(depth);
            case '[': return array(depth);
            case '"': return string();
            case 't': return word("true");
            case 'f': return word("false");
            case 'n': return word("null");
            // Anything else, '-' included, goes to number, which refuses a byte that starts no
            // number.
            default: return number();
        }
    }

    bool object(size_t depth) {
        // This cannot fail, since value dispatched on '{'; the same holds for '[' in array.
        take('{');
        whitespace();
        // After a comma the loop demands another member, so {"a":1,} fails at string.
        if (take('}')) return true;
        for (;;) {
            whitespace();
            if (!string()) return false;
            whitespace();
            if (!take(':')) return false;
            whitespace();
            if (!value(depth + 1)) return false;
            whitespace();
            if (take('}')) return true;
            if (!take(',')) return false;
        }
    }

    bool array(size_t depth) {
        take('[');
        whitespace();
        if (take(']')) return true;
        for (;;) {
            whitespace();
            if (!value(depth + 1)) return false;
            whitespace();
            if (take(']')) return true;
            if (!take(',')) return false;
        }
    }

    bool number() {
        // For "01", '0' is taken and number returns true with at_ at '1'; the leftover is then
        // refused by the caller. ".5" fails because neither '0' nor a digit matches.
        take('-');
        if (!take('0') && !digits()) return false;
        // A '.' needs at least one digit after it, so "1." fails.
        if (take('.') && !digits()) return false;
        if (take('e') || take('E')) {
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        return true;
    }

    bool string() {
        if (!take('"')) return false;
        for (;;) {
            const int c = peek();
            // At the end peek gives -1, so an unterminated string fails here, as does a raw byte
            // below 0x20.
            if (c < 0x20) return false;  // the end, or a control character
            ++at_;
            if (c == '"') return true;
            if (c == '\\') {
                const int e = peek();
                // At the end e is -1, which matches no allowed escape and fails.
                ++at_;
                if (e == 'u') {
                    for (int i = 0; i < 4; ++i) {
                        if (!is_hex(peek())) return false;
                        ++at_;
                    }
                } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' &&
                           e != 't') {
                    return false;
                }
            } else if (c >= 0x80 && !utf8_rest(c)) {
                return false;
            }
        }
    }

    // The continuation bytes of a character led by `lead`: no overlong form,
    // no surrogate, nothing beyond U+10FFFF.
    bool utf8_rest(int lead) {
        int count = 0;
        uint32_t min = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            count = 1;
            min = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            count = 2;
            min = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            count = 3;
            min = 0x10000;
        } else {
            return false;
        }
        // The lead keeps its low 6-count bits. Lead 0xC3 with count 1 gives 3, and the
        // continuation 0xA9 then makes 3<<6|0x29 = 0xE9.
        uint32_t cp = static_cast<uint32_t>(lead) & (0x3Fu >> count);
        for (int i = 0; i < count; ++i) {
            const int c = peek();
            if (c < 0x80 || c > 0xBF) return false;
            cp = (cp << 6) | static_cast<uint32_t>(c & 0x3F);
            ++at_;
        }
        // E0 80 80 decodes to 0, below min and so overlong. F4 90 80 80 gives 0x110000, past the
        // limit. ED A0 80 gives 0xD800, a surrogate.
        return cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    }

    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
};

}  // namespace quenda::fuzz

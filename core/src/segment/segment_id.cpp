/*
 * Converts segment ids between 128-bit values and hexadecimal text, and derives a segment's file
 * names from the fixed 32-digit form.
 */
#include "segment/segment_id.h"

namespace quenda::segment {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<SegmentId> SegmentId::from_hex(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // A lone sign is refused; a "-" before digits is kept and then fails as a non-digit.
    if (text.size() == 1 && (text[0] == '+' || text[0] == '-')) return std::nullopt;
    if (text.size() > 1 && text[0] == '+') text.remove_prefix(1);
    uint128_t value = 0;
    for (char c : text) {
        int digit = hex_digit(c);
        if (digit < 0) return std::nullopt;
        // Leading zeros may make the text longer than 32 digits; only a
        // value that would need more than 128 bits is refused.
        if ((value >> 124) != 0) return std::nullopt;
        value = (value << 4) | static_cast<uint128_t>(digit);
    }
    return SegmentId{value};
}

std::string SegmentId::to_hex() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Writing from the last digit back over 32 zeros keeps the width fixed: an id of 0xAB gives
    // thirty zeros then "ab".
    std::string out(32, '0');
    uint128_t v = value;
    for (int i = 31; i >= 0; --i) {
        out[static_cast<size_t>(i)] = kDigits[static_cast<unsigned>(v & 0xF)];
        v >>= 4;
    }
    return out;
}

// Ids parsed from uppercase or zero-led text map to the same names, since all use the padded
// lowercase form.
SegmentFiles::SegmentFiles(SegmentId id) {
    const std::string base = "seg_" + id.to_hex();
    terms = base + ".terms";
    post = base + ".post";
    store = base + ".store";
    meta = base + ".meta";
}

}  // namespace quenda::segment

// The binary search of the term dictionary's indexes and of the document
// store's block index: it halves a window over sorted items and, for a key
// search, compares one item at the end. Among equal keys it settles on the one
// this exact procedure reaches, and on unsorted items it still ends in range.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace quenda::structures {

// The halving alone, over n items: base = 0, size = n; while size > 1:
// half = size / 2, mid = base + half; base = mid when the item at mid is not
// greater than the sought key (`not_greater(mid)`); size -= half. For items in
// ascending order the result is the last one not greater than the key, or 0
// when none is. 0 when n is 0.
template <class NotGreater>
size_t halving_base(size_t n, NotGreater not_greater) {
    size_t base = 0;
    size_t size = n;
    while (size > 1) {
        const size_t half = size / 2;
        const size_t mid = base + half;
        if (not_greater(mid)) base = mid;
        size -= half;
    }
    return base;
}

// Byte-wise unsigned comparison; a proper prefix sorts first.
inline std::strong_ordering compare_keys(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    const size_t common = std::min(a.size(), b.size());
    const int c = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
    if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.size() <=> b.size();
}

struct SearchOutcome {
    bool found = false;
    size_t index = 0;  // where the key was found, else its insertion point

    friend bool operator==(const SearchOutcome&, const SearchOutcome&) = default;
};

// Searches `items` (sorted by key_of(item)) for `key`: the halving, then the
// item at base compared with the key. Equal: found at base; otherwise the
// insertion point, base + 1 when that item is less and base when it is
// greater. An empty list gives insertion point 0.
template <class Item, class KeyOf>
SearchOutcome halving_search(std::span<const Item> items, std::span<const uint8_t> key, KeyOf key_of) {
    if (items.empty()) return {false, 0};
    const size_t base = halving_base(items.size(), [&](size_t i) { return compare_keys(key_of(items[i]), key) <= 0; });
    const auto order = compare_keys(key_of(items[base]), key);
    if (order == 0) return {true, base};
    return {false, order < 0 ? base + 1 : base};
}

}  // namespace quenda::structures

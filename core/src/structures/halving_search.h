// The search shared by the sparse index and the block index: a binary search
// that halves a window over sorted items and compares one item at the end.
// Among equal keys it settles on the one this exact procedure reaches.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quenda::structures::sstable {

// Byte-wise unsigned comparison; a proper prefix sorts first.
inline std::strong_ordering compare_keys(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

struct SearchOutcome {
    bool found = false;
    size_t index = 0;  // where the key was found, else its insertion point

    friend bool operator==(const SearchOutcome&, const SearchOutcome&) = default;
};

// Searches `items` (sorted by key_of(item)) for `key`. An empty list gives
// insertion point 0.
template <class Item, class KeyOf>
SearchOutcome halving_search(std::span<const Item> items, std::span<const uint8_t> key, KeyOf key_of) {
    if (items.empty()) return {false, 0};
    size_t base = 0;
    size_t size = items.size();
    while (size > 1) {
        size_t half = size / 2;
        size_t mid = base + half;
        if (compare_keys(key_of(items[mid]), key) <= 0) base = mid;
        size -= half;
    }
    auto order = compare_keys(key_of(items[base]), key);
    if (order == 0) return {true, base};
    return {false, order < 0 ? base + 1 : base};
}

}  // namespace quenda::structures::sstable

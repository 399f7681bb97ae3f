// A stable merge sort that stays in bounds whatever the comparator says: hit
// orders treat a NaN score as equal to every score, which is not a strict weak
// ordering, so the standard sorts' preconditions would not hold.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace quenda::query {

// Up to kInsertionSortMax items an insertion sort (each item moves left past
// every item it must come before), above that a bottom-up merge sort. For a
// strict weak order `before(a, b)` both give the sorted order with ties in
// input order. For any other comparator (NaN scores) they still yield a
// permutation of the input, and the order is exactly what these steps make of
// it, so they must not be swapped for another stable sort without changing
// every answer that holds a NaN.
inline constexpr size_t kInsertionSortMax = 20;

template <class T, class Before>
void stable_sort_by(std::vector<T>& items, Before before) {
    const size_t n = items.size();
    if (n < 2) return;
    if (n <= kInsertionSortMax) {
        for (size_t i = 1; i < n; ++i) {
            T item = items[i];
            size_t j = i;
            for (; j > 0 && before(item, items[j - 1]); --j) items[j] = items[j - 1];
            items[j] = item;
        }
        return;
    }
    std::vector<T> buffer(n);
    std::vector<T>* src = &items;
    std::vector<T>* dst = &buffer;
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = std::min(lo + width, n);
            const size_t hi = std::min(lo + 2 * width, n);
            size_t i = lo, j = mid, k = lo;
            // Take from the right run only when it must come first: stable.
            while (i < mid && j < hi) (*dst)[k++] = before((*src)[j], (*src)[i]) ? (*src)[j++] : (*src)[i++];
            while (i < mid) (*dst)[k++] = (*src)[i++];
            while (j < hi) (*dst)[k++] = (*src)[j++];
        }
        std::swap(src, dst);
    }
    if (src != &items) items.swap(*src);
}

}  // namespace quenda::query

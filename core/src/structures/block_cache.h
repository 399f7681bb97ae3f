// LruBlockCache: a bounded cache of decompressed blocks with a plain recency
// list. Capacity counts blocks, not bytes. The list works on occurrences: a
// re-inserted key occurs twice, and evicting its older occurrence removes the
// entry even though a newer occurrence remains (that one is dropped without
// effect when it reaches the front, unless the key was inserted again).
//
// Invariants: every key of the map occurs at least once in `order`; after
// insert() the map holds at most max(max_blocks, 1) entries.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "directories/owned_bytes.h"
#include "locks/mutex.h"
#include "locks/thread_annotations.h"

namespace quenda::structures {

// A decompressed block, shared by the cache and every caller using it.
using Block = std::shared_ptr<const Bytes>;

// Unseeded multiplicative hash: key * 0xf1357aea2e62a9c5, rotated left by 26.
struct BlockKeyHash {
    size_t operator()(uint64_t key) const noexcept {
        uint64_t h = key * 0xf1357aea2e62a9c5ULL;
        return static_cast<size_t>((h << 26) | (h >> 38));
    }
};

// `Value` is a shared handle to a block (or to a block with what was worked
// out about it once, as the term dictionary keeps).
template <class Key, class Value = Block>
class LruBlockCache {
public:
    explicit LruBlockCache(size_t max_blocks) : max_blocks_(max_blocks) {}

    // The cached block, moving the key's oldest occurrence to the back; null
    // when absent (the order is then unchanged).
    Value get(Key key) {
        if (map_.empty()) return nullptr;
        auto it = map_.find(key);
        if (it == map_.end()) return nullptr;
        auto pos = std::find(order_.begin(), order_.end(), key);
        if (pos != order_.end()) {
            order_.erase(pos);
            order_.push_back(key);
        }
        return it->second;
    }

    // Evicts from the front while full, then stores the block and appends the
    // key (a present key is replaced and then occurs twice).
    void insert(Key key, Value block) {
        while (map_.size() >= max_blocks_ && !order_.empty()) {
            Key front = order_.front();
            order_.erase(order_.begin());
            map_.erase(front);
        }
        map_.insert_or_assign(key, std::move(block));
        order_.push_back(key);
    }

    size_t size() const noexcept { return map_.size(); }
    size_t max_blocks() const noexcept { return max_blocks_; }
    const std::vector<Key>& order() const noexcept { return order_; }
    bool contains(Key key) const { return map_.count(key) != 0; }

private:
    std::unordered_map<Key, Value, BlockKeyHash> map_;
    std::vector<Key> order_;
    size_t max_blocks_;
};

// A cache behind its reader's reader-writer lock. Both operations reorder the
// recency list, so both take the lock exclusively, and only for the call:
// never across a file read or a decompression.
template <class Key, class Value = Block>
class LockedBlockCache {
public:
    explicit LockedBlockCache(size_t max_blocks) : cache_(max_blocks) {}

    Value get(Key key) EXCLUDES(mutex_) {
        WriterLock lock(mutex_);
        return writable().get(key);
    }

    void insert(Key key, Value block) EXCLUDES(mutex_) {
        WriterLock lock(mutex_);
        writable().insert(key, std::move(block));
    }

    // Runs `f` on the cache under the lock (tests and diagnostics).
    template <class F>
    auto inspect(F&& f) EXCLUDES(mutex_) {
        WriterLock lock(mutex_);
        return f(static_cast<const LruBlockCache<Key, Value>&>(cache_));
    }

private:
    // The cache, for a call that changes it. The analysis takes a call on
    // cache_ itself for a read, which a shared hold would pass.
    LruBlockCache<Key, Value>& writable() REQUIRES(mutex_) { return cache_; }

    SharedMutex mutex_;
    LruBlockCache<Key, Value> cache_ GUARDED_BY(mutex_);
};

}  // namespace quenda::structures

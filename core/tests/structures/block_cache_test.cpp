/*
 * Tests LruBlockCache and LockedBlockCache, which hold shared byte blocks under integer keys up to
 * a capacity of distinct keys. A table of step scripts drives one cache per case through inserts
 * and gets. After every step it compares the recency list from order(), the keys contains()
 * reports and size(). The scripts fix these rules: a get moves the oldest occurrence of a key to
 * the back, reinserting appends a second occurrence, and eviction pops from the front, dropping
 * entries whose key is already gone. Further tests cover block lifetimes under shared_ptr, a
 * 32-bit key type and four threads sharing a locked cache.
 */
#include "structures/block_cache.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quenda::structures {
namespace {

// Each block holds one byte, the key cut to 8 bits, so a get can be checked against its key; every
// key used here is below 256.
Block block_of(uint64_t key) { return std::make_shared<const Bytes>(Bytes{static_cast<uint8_t>(key)}); }

// The cache is probed through contains() rather than enumerated, so only the given candidates can
// show up in the result.
std::set<uint64_t> keys_of(const LruBlockCache<uint64_t>& cache, const std::vector<uint64_t>& candidates) {
    std::set<uint64_t> out;
    for (uint64_t k : candidates)
        if (cache.contains(k)) out.insert(k);
    return out;
}

struct Step {
    enum Op { Insert, Get } op;
    uint64_t key;
    bool hit;                     // for Get: whether a block comes back
    std::vector<uint64_t> order;  // recency list after the step
    std::set<uint64_t> present;   // keys held after the step
};

struct RecencyCase {
    std::string name;
    size_t capacity;
    std::vector<Step> steps;
};

// Prints only the case name, so gtest failure messages name the script instead of dumping its
// steps.
void PrintTo(const RecencyCase& c, std::ostream* os) { *os << c.name; }

class RecencyTest : public ::testing::TestWithParam<RecencyCase> {};

TEST_P(RecencyTest, FollowsTheRecencyList) {
    const auto& c = GetParam();
    LruBlockCache<uint64_t> cache(c.capacity);
    // Every key any script touches, so keys_of sees each key that could be held.
    const std::vector<uint64_t> all{1, 2, 3, 4, 5, 6, 9};
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        if (s.op == Step::Insert) {
            cache.insert(s.key, block_of(s.key));
        } else {
            Block b = cache.get(s.key);
            // ASSERT ends the case on a wrong hit or miss, before the byte check below
            // dereferences the block.
            ASSERT_EQ(b != nullptr, s.hit);
            if (b) {
                EXPECT_EQ((*b)[0], s.key);
            }
        }
        // order() lists oldest first: the front entry is the next to be evicted.
        EXPECT_EQ(cache.order(), s.order);
        EXPECT_EQ(keys_of(cache, all), s.present);
        // size() counts distinct keys, not recency entries: after the order {1, 2, 1} it is 2.
        EXPECT_EQ(cache.size(), s.present.size());
    }
}

using S = Step;
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cache, RecencyTest,
    ::testing::Values(
        RecencyCase{"EmptyCacheMisses", 2, {{S::Get, 1, false, {}, {}}}},
        RecencyCase{"AbsentKeyLeavesOrder",
                    3,
                    {{S::Insert, 1, false, {1}, {1}},
                     {S::Insert, 2, false, {1, 2}, {1, 2}},
                     {S::Get, 9, false, {1, 2}, {1, 2}}}},
        RecencyCase{"GetRefreshesBeforeEviction",
                    2,
                    {{S::Insert, 1, false, {1}, {1}},
                     {S::Insert, 2, false, {1, 2}, {1, 2}},
                     {S::Get, 1, true, {2, 1}, {1, 2}},
                     {S::Insert, 3, false, {1, 3}, {1, 3}}}},
        RecencyCase{"OldestEvicted",
                    2,
                    {{S::Insert, 1, false, {1}, {1}},
                     {S::Insert, 2, false, {1, 2}, {1, 2}},
                     {S::Insert, 3, false, {2, 3}, {2, 3}}}},
        RecencyCase{"ReinsertNotFullDuplicatesKey",
                    3,
                    {{S::Insert, 1, false, {1}, {1}},
                     {S::Insert, 2, false, {1, 2}, {1, 2}},
                     {S::Insert, 1, false, {1, 2, 1}, {1, 2}},
                     // Only the older occurrence moves.
                     {S::Get, 1, true, {2, 1, 1}, {1, 2}}}},
        RecencyCase{"ReinsertIntoFullCacheEvictsFirst",
                    2,
                    {{S::Insert, 1, false, {1}, {1}},
                     {S::Insert, 2, false, {1, 2}, {1, 2}},
                     {S::Insert, 2, false, {2, 2}, {2}}}},
        RecencyCase{"EvictionWorksOnOccurrences",
                    3,
                    {{S::Insert, 1, false, {1}, {1}},
                     {S::Insert, 2, false, {1, 2}, {1, 2}},
                     {S::Insert, 1, false, {1, 2, 1}, {1, 2}},
                     {S::Insert, 3, false, {1, 2, 1, 3}, {1, 2, 3}},
                     // Key 1 goes although it was inserted after key 2.
                     {S::Insert, 4, false, {2, 1, 3, 4}, {2, 3, 4}},
                     {S::Insert, 5, false, {1, 3, 4, 5}, {3, 4, 5}},
                     // The stale 1 is dropped, then 3 is evicted.
                     {S::Insert, 6, false, {4, 5, 6}, {4, 5, 6}},
                     {S::Get, 1, false, {4, 5, 6}, {4, 5, 6}}}},
        RecencyCase{"CapacityZeroKeepsOnlyTheLast",
                    0,
                    {{S::Insert, 1, false, {1}, {1}},
                     {S::Insert, 2, false, {2}, {2}},
                     {S::Get, 2, true, {2}, {2}},
                     {S::Insert, 2, false, {2}, {2}},
                     {S::Get, 1, false, {2}, {2}}}}),
    [](const auto& test) { return test.param.name; });
// clang-format on

TEST(BlockCache, BlockOutlivesEviction) {
    // Capacity 1, so inserting key 2 must evict key 1 while `held` still shares its block.
    LruBlockCache<uint64_t> cache(1);
    cache.insert(1, std::make_shared<const Bytes>(Bytes{1, 2, 3}));
    Block held = cache.get(1);
    cache.insert(2, block_of(2));
    ASSERT_FALSE(cache.contains(1));
    EXPECT_EQ(*held, (Bytes{1, 2, 3}));
    // A use count of 1 shows the eviction dropped the cache's own reference, leaving `held` the
    // sole owner.
    EXPECT_EQ(held.use_count(), 1);
}

TEST(BlockCache, ReplacingReleasesTheOldBlock) {
    LruBlockCache<uint64_t> cache(4);
    std::weak_ptr<const Bytes> old;
    {
        Block first = block_of(7);
        old = first;
        // After the move the cache holds the only reference to the first block, so its expiry
        // below can only come from the cache.
        cache.insert(1, std::move(first));
    }
    // Reinserting key 1 below capacity must drop the old block, even though the recency list keeps
    // an entry for each insert.
    cache.insert(1, block_of(8));
    EXPECT_TRUE(old.expired());
    EXPECT_EQ((*cache.get(1))[0], 8);
}

TEST(BlockCache, StoreKeysBehaveAlike) {
    LruBlockCache<uint32_t> cache(2);
    cache.insert(10, block_of(10));
    cache.insert(20, block_of(20));
    // Getting key 10 makes 20 the oldest, so inserting 30 evicts 20, as with 64-bit keys.
    ASSERT_NE(cache.get(10), nullptr);
    cache.insert(30, block_of(30));
    EXPECT_EQ(cache.order(), (std::vector<uint32_t>{10, 30}));
}

TEST(LockedBlockCacheConcurrency, StaysBoundedUnderConcurrentUse) {
    // Four threads run 500 get-or-insert rounds each over keys 0 to 19, more keys than the
    // capacity of 8, so evictions race with gets and inserts.
    LockedBlockCache<uint64_t> cache(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&cache, t] {
            for (uint64_t i = 0; i < 500; ++i) {
                // A stride of 7 modulo 20, offset by thread: thread 1 at i = 3 asks for (21 + 1) %
                // 20 = 2.
                uint64_t key = (i * 7 + static_cast<uint64_t>(t)) % 20;
                if (Block b = cache.get(key)) {
                    // A hit must carry its own key's byte, so a block never comes back under
                    // another key.
                    EXPECT_EQ((*b)[0], key);
                } else {
                    cache.insert(key, block_of(key));
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    // inspect hands the inner LRU cache to the callback; with all threads joined, it must respect
    // the capacity and list every held key in its recency order.
    cache.inspect([](const LruBlockCache<uint64_t>& c) {
        EXPECT_LE(c.size(), 8u);
        for (uint64_t k = 0; k < 20; ++k) {
            if (c.contains(k)) {
                EXPECT_NE(std::find(c.order().begin(), c.order().end(), k), c.order().end());
            }
        }
    });
}

}  // namespace
}  // namespace quenda::structures

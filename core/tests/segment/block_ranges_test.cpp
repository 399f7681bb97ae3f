// The term dictionary and the document store read their blocks the same way:
// [offset, offset + length) of the data region, the end summed without
// wrapping, so a block whose end passes 2^64 fails in the read with the
// slice's message and its true end.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "segment/store_reader.h"
#include "structures/term_dictionary.h"
#include "support/fixtures.h"
#include "support/memory_directory.h"

namespace quenda {
namespace {

using testing::memory_file;

// kMax as offset and kMaxLength as length give the largest end an entry can describe:
// 18446744073709551615 + 4294967295 = 18446744078004518910, the end in the "both at the maximum"
// message.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
constexpr uint32_t kMaxLength = std::numeric_limits<uint32_t>::max();

// One block entry: the same offset and length go into both readers, and message is the exact
// display text both must produce.
struct RangeCase {
    const char* name;
    uint64_t offset;
    uint32_t length;
    std::string message;
};

// Over a data region of 16 bytes.
const RangeCase kCases[] = {
    {"past the region", 12, 8, "Range 12..20 out of bounds (slice len: 16)"},
    {"end at the top of 64 bits", kMax - 4, 4,
     "Range 18446744073709551611..18446744073709551615 out of bounds (slice len: 16)"},
    {"end one past 64 bits", kMax - 3, 4,
     "Range 18446744073709551612..18446744073709551616 out of bounds (slice len: 16)"},
    {"offset at the maximum", kMax, 8,
     "Range 18446744073709551615..18446744073709551623 out of bounds (slice len: 16)"},
    {"both at the maximum", kMax, kMaxLength,
     "Range 18446744073709551615..18446744078004518910 out of bounds (slice len: 16)"},
    {"high offset, end fits", uint64_t{1} << 63, kMaxLength,
     "Range 9223372036854775808..9223372041149743103 out of bounds (slice len: 16)"},
};

TEST(BlockRanges, BothReadersRefuseOverflowingBlocksWithTheSliceMessage) {
    const Bytes region(16, 0);
    for (const RangeCase& c : kCases) {
        SCOPED_TRACE(c.name);

        auto terms_file = memory_file(region);
        structures::sstable::IndexRegion index;
        // A single block keyed 'a' with the case's offset and length, so block 0 is the one
        // loaded.
        index.block_index = {{Bytes{'a'}, c.offset, c.length}};
        // The data region is the whole 16-byte file, so every case's end lies past it, including
        // "high offset, end fits", whose end 2^63 + 4294967295 stays below 2^64.
        const structures::sstable::AsyncSSTableReader terms(LazyFileSlice(terms_file.handle, 0, region.size()),
                                                            std::move(index), 4, std::nullopt, std::nullopt, 0, 0);
        auto block = terms.load_block(0);
        ASSERT_FALSE(block);
        EXPECT_EQ(block.error().kind(), IoErrorKind::InvalidInput);
        EXPECT_EQ(block.error().display(), c.message);
        // The terms reader refuses the range before any read reaches the file.
        EXPECT_EQ(*terms_file.reads, 0);

        auto store_file = memory_file(region);
        // The store's entry carries the same offset and length as the terms block, so both readers
        // must produce the same message.
        const segment::StoreIndexEntry entry{0, c.offset, c.length, 1};
        const segment::AsyncStoreReader store(LazyFileSlice(store_file.handle, 0, region.size()), {entry}, std::nullopt,
                                              4, 1);
        auto stored = store.load_block(entry);
        ASSERT_FALSE(stored);
        EXPECT_EQ(stored.error().kind(), IoErrorKind::InvalidInput);
        EXPECT_EQ(stored.error().display(), c.message);
        // The store reader also refuses the range before any read.
        EXPECT_EQ(*store_file.reads, 0);
    }
}

}  // namespace
}  // namespace quenda

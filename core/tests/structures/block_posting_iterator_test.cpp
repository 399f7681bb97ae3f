#include "structures/block_posting_iterator.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace quenda::structures::posting {
namespace {

using quenda::testing::from_hex;

// A list of one block at `offset` of `data`; the skip values are not checked.
BlockPostingList one_block(const Bytes& data, uint32_t offset = 0) {
    BlockPostingList list;
    list.skip.push_back({0, 0, offset});
    list.data = data;
    list.doc_count = 1;
    return list;
}

TEST(BlockPostingIterator, StartsExhaustedWithoutBlocks) {
    BlockPostingIterator it{BlockPostingList{}};
    EXPECT_TRUE(it.exhausted);
    EXPECT_TRUE(it.block.empty());
    EXPECT_EQ(it.current_block, 0u);
    EXPECT_EQ(it.position, 0u);
}

TEST(BlockPostingIterator, LoadsBlockZeroAtCreation) {
    BlockPostingIterator it(BlockPostingList::from_posting_list(std::vector<Posting>{{5, 1}, {7, 2}, {300, 1}}));
    EXPECT_FALSE(it.exhausted);
    EXPECT_EQ(it.current_block, 0u);
    EXPECT_EQ(it.block, (std::vector<Posting>{{5, 1}, {7, 2}, {300, 1}}));
}

TEST(BlockPostingIterator, PastTheLastBlockOnlySetsExhausted) {
    BlockPostingIterator it(BlockPostingList::from_posting_list(std::vector<Posting>{{5, 1}, {7, 2}}));
    it.position = 1;
    it.load_block(1);
    EXPECT_TRUE(it.exhausted);
    EXPECT_EQ(it.block, (std::vector<Posting>{{5, 1}, {7, 2}}));
    EXPECT_EQ(it.current_block, 0u);
    EXPECT_EQ(it.position, 1u);
    // Exhaustion is never cleared, even by loading a real block.
    it.load_block(0);
    EXPECT_TRUE(it.exhausted);
}

struct DamagedBlock {
    std::string name;
    std::string hex;
    uint32_t offset;
    std::vector<Posting> expected;
};

void PrintTo(const DamagedBlock& c, std::ostream* os) { *os << c.name; }

class DamagedBlockTest : public ::testing::TestWithParam<DamagedBlock> {};

// Decoding errors are swallowed: a bad count empties the block, a bad pair is
// skipped and the rest decodes relative to the last good posting.
TEST_P(DamagedBlockTest, DecodesWhatCanBeRead) {
    const auto& c = GetParam();
    BlockPostingIterator it(one_block(from_hex(c.hex), c.offset));
    EXPECT_FALSE(it.exhausted);
    EXPECT_EQ(it.position, 0u);
    EXPECT_EQ(it.block, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Iterator, DamagedBlockTest,
    ::testing::Values(
        // count 3 | (5,1) | delta: ten 80 bytes (too long), tf 4 | (+2,7)
        DamagedBlock{"OverlongDeltaSkipsThatPair", "03 05 01 80 80 80 80 80 80 80 80 80 80 04 02 07", 0,
                     {{5, 1}, {7, 7}}},
        // count 2 | doc: too long, tf 1 | (+3,2) counted from 0
        DamagedBlock{"BadFirstPairCountsFromZero", "02 80 80 80 80 80 80 80 80 80 80 01 03 02", 0, {{3, 2}}},
        DamagedBlock{"CountZero", "00 05 01", 0, {}},
        DamagedBlock{"CountTooLong", "80 80 80 80 80 80 80 80 80 80 01 05 01", 0, {}},
        DamagedBlock{"NoBytesForCount", "", 0, {}},
        DamagedBlock{"OffsetAtEndOfData", "01 05 01", 3, {}},
        DamagedBlock{"OffsetPastEndOfData", "01 05 01", 200, {}},
        // count 2^32 - 1 | (5,1) | (+2,1)
        DamagedBlock{"CountBeyondTheBytes", "FF FF FF FF 0F 05 01 02 01", 0, {{5, 1}, {7, 1}}},
        // count 2^64 - 1 | (5,1)
        DamagedBlock{"LargestCount", "FF FF FF FF FF FF FF FF FF 01 05 01", 0, {{5, 1}}},
        // count 2 | (5,1) | delta 2, tf missing
        DamagedBlock{"CutInsideAPair", "02 05 01 02", 0, {{5, 1}}},
        // count 1 | doc 2^32 + 9, tf 2^32 + 3: low 32 bits kept
        DamagedBlock{"ValuesKeepLow32Bits", "01 89 80 80 80 10 83 80 80 80 10", 0, {{9, 3}}}),
    [](const auto& test) { return test.param.name; });

TEST(BlockPostingIterator, ReusesItsBufferAcrossBlocks) {
    std::vector<Posting> postings;
    for (uint32_t i = 0; i < 200; ++i) postings.emplace_back(i * 2, 1);
    BlockPostingIterator it(BlockPostingList::from_posting_list(postings));
    it.load_block(1);
    EXPECT_EQ(it.block.size(), 72u);
    EXPECT_EQ(it.block.front(), (Posting{256, 1}));
    it.position = 5;
    it.load_block(0);
    EXPECT_EQ(it.block.size(), 128u);
    EXPECT_EQ(it.current_block, 0u);
    EXPECT_EQ(it.position, 0u);
}

}  // namespace
}  // namespace quenda::structures::posting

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
        DamagedBlock{
            "OverlongDeltaSkipsThatPair", "03 05 01 80 80 80 80 80 80 80 80 80 80 04 02 07", 0, {{5, 1}, {7, 7}}},
        // count 2 | doc: too long, tf 1 | (+3,2) counted from 0
        DamagedBlock{"BadFirstPairCountsFromZero", "02 80 80 80 80 80 80 80 80 80 80 01 03 02", 0, {{3, 2}}},
        DamagedBlock{"CountZero", "00 05 01", 0, {}},
        DamagedBlock{"CountTooLong", "80 80 80 80 80 80 80 80 80 80 01 05 01", 0, {}},
        DamagedBlock{"NoBytesForCount", "", 0, {}}, DamagedBlock{"OffsetAtEndOfData", "01 05 01", 3, {}},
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

namespace quenda::structures::posting {
namespace {

// The block decode as a plain loop over the byte reader: count, then pairs,
// each read attempted, failed pairs skipped, stopping once the bytes run out.
std::vector<Posting> reference_block(const Bytes& data, uint32_t offset) {
    ByteReader reader(std::span<const uint8_t>(data).subspan(std::min<size_t>(offset, data.size())));
    auto count_read = reader.read_vint();
    const uint64_t count = count_read ? *count_read : 0;
    std::vector<Posting> out;
    uint32_t running = 0;
    for (uint64_t i = 0; i < count && (i == 0 || !reader.empty()); ++i) {
        auto doc = reader.read_vint();
        auto tf = reader.read_vint();
        if (!doc || !tf) continue;
        running = i == 0 ? static_cast<uint32_t>(*doc) : running + static_cast<uint32_t>(*doc);
        out.emplace_back(running, static_cast<uint32_t>(*tf));
    }
    return out;
}

// Blocks mixing one-byte and longer values in runs (so the wide decoding
// paths start and stop at every alignment), some cut short or damaged.
TEST(BlockPostingIterator, DecodingAgreesWithThePlainLoop) {
    uint64_t state = 0x2545F4914F6CDD1DULL;
    auto next = [&state](uint32_t bound) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return static_cast<uint32_t>((state * 0x2545F4914F6CDD1DULL) >> 33) % bound;
    };
    for (int round = 0; round < 4000; ++round) {
        testing::ByteBuilder b;
        const uint32_t count = 1 + next(140);
        b.vint(next(8) == 0 ? count + next(20) : count);
        for (uint32_t i = 0; i < count; ++i) {
            const bool long_values = next(4) < static_cast<uint32_t>(round % 4);
            b.vint(long_values ? next(1u << 20) : next(128)).vint(long_values ? next(70000) : next(128));
        }
        Bytes data = b.build();
        if (next(5) == 0) data[next(static_cast<uint32_t>(data.size()))] = static_cast<uint8_t>(next(256));
        if (next(5) == 0) data.resize(next(static_cast<uint32_t>(data.size())));
        BlockPostingList list;
        list.skip.push_back({0, 0, 0});
        list.data = data;
        BlockPostingIterator it{list};
        ASSERT_EQ(it.block, reference_block(data, 0)) << round;
    }
}

// Whether a list reads as a sorted set, case by case, and its postings when
// it does.
TEST(DecodeChecked, TellsWhetherAListReadsAsASortedSet) {
    struct Case {
        std::string name;
        std::vector<SkipEntry> skip;  // first, last, offset
        std::string data_hex;
        bool is_set;
        std::vector<Posting> postings;
    };
    // block @0: count 2 | 5 | +2 ; block @5: count 2 | 9 | +3
    const std::string two_blocks = "02 05 01 02 01  02 09 01 03 05";
    const Case cases[] = {
        {"no blocks", {}, "", true, {}},
        {"two blocks", {{5, 7, 0}, {9, 12, 5}}, two_blocks, true, {{5, 1}, {7, 1}, {9, 1}, {12, 5}}},
        {"first ids are not read", {{0, 7, 0}, {99, 12, 5}}, two_blocks, true, {{5, 1}, {7, 1}, {9, 1}, {12, 5}}},
        {"a last id that is not the block's",
         {{5, 8, 0}, {9, 12, 5}},
         two_blocks,
         false,
         {{5, 1}, {7, 1}, {9, 1}, {12, 5}}},
        {"an empty block",
         {{5, 7, 0}, {8, 8, 10}, {9, 12, 5}},
         two_blocks + " 00",
         false,
         {{5, 1}, {7, 1}, {9, 1}, {12, 5}}},
        // block @0: count 2 | 5 | +0
        {"a repeated id in a block", {{5, 5, 0}}, "02 05 01 00 01", false, {{5, 1}, {5, 1}}},
        // block @5: count 1 | 7
        {"a repeated id across blocks",
         {{5, 7, 0}, {7, 7, 10}},
         two_blocks + " 01 07 01",
         false,
         {{5, 1}, {7, 1}, {7, 1}}},
        {"ids going back across blocks", {{9, 12, 5}, {5, 7, 0}}, two_blocks, false, {{9, 1}, {12, 1}, {5, 1}, {7, 1}}},
        // block @0: count 1 | 2^32 - 1
        {"the end marker's id", {{0, 0xFFFFFFFF, 0}}, "01 FF FF FF FF 0F 01", false, {{0xFFFFFFFF, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BlockPostingList list;
        list.skip = c.skip;
        list.data = from_hex(c.data_hex);
        list.doc_count = 4;
        std::vector<Posting> out = {{1, 1}};  // replaced
        uint32_t max_tf = 99;
        EXPECT_EQ(decode_checked(list, out, max_tf), c.is_set);
        if (c.is_set) {
            EXPECT_EQ(out, c.postings);
            uint32_t want = 0;
            for (const auto& p : c.postings) want = std::max(want, p.second);
            EXPECT_EQ(max_tf, want);
        }
    }
}

}  // namespace
}  // namespace quenda::structures::posting

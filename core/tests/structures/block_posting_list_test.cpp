/*
 * Tests the posting-list format: ByteReader::read_vint, and BlockPostingList, whose
 * from_posting_list splits (doc, tf) pairs into blocks of 128 and whose deserialize reads a
 * length-prefixed layout back. read_vint reads little-endian 7-bit groups with a continuation bit.
 * A block stores its count, the first doc id in full and each later id as the gap from the
 * previous one, each followed by its tf. The skip table keeps each block's first id, last id and
 * byte offset. The tests pin the bytes of a worked example, check how cut and inflated input
 * fails, and round-trip lists through BlockPostingIterator.
 */
#include "structures/block_posting_list.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "directories/byte_reader.h"
#include "structures/block_posting_iterator.h"
#include "support/fixtures.h"

namespace quenda::structures::posting {
namespace {

using quenda::testing::ByteBuilder;
using quenda::testing::from_hex;

// One read_vint case: the input bytes, the value or the expected error's kind and text, and how
// far the reader advanced either way.
struct VintCase {
    std::string hex;
    std::optional<uint64_t> value;  // absent: an error
    IoErrorKind kind;               // of the error
    std::string message;
    size_t consumed;
};

TEST(ReadVint, DecodesAndFails) {
    // kMax needs ten bytes: nine carry 63 bits and the tenth supplies the top bit.
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    const VintCase cases[] = {
        {"00", 0, {}, "", 1},
        {"7F", 127, {}, "", 1},
        {"80 01", 128, {}, "", 2},
        {"A5 02 FF", 293, {}, "", 2},
        {"FF FF FF FF FF FF FF FF FF 01", kMax, {}, "", 10},
        // Bits 1..6 of a tenth byte are ignored.
        {"FF FF FF FF FF FF FF FF FF 7F", kMax, {}, "", 10},
        {"80 80 80 80 80 80 80 80 80 80 00", std::nullopt, IoErrorKind::InvalidData, "varint too long", 10},
        {"", std::nullopt, IoErrorKind::UnexpectedEof, "failed to fill whole buffer", 0},
        {"80", std::nullopt, IoErrorKind::UnexpectedEof, "failed to fill whole buffer", 1},
        {"FF FF", std::nullopt, IoErrorKind::UnexpectedEof, "failed to fill whole buffer", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        Bytes bytes = from_hex(c.hex);
        ByteReader reader(bytes);
        auto got = reader.read_vint();
        // Consumed bytes are checked for failures too: "FF FF" uses both bytes before hitting the
        // end, and ten 0x80 bytes stop after the tenth without reading the 00.
        EXPECT_EQ(bytes.size() - reader.remaining(), c.consumed);
        if (c.value) {
            ASSERT_TRUE(got) << got.error().display();
            EXPECT_EQ(*got, *c.value);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().kind(), c.kind);
            EXPECT_EQ(got.error().display(), c.message);
        }
    }
}

// The worked example: (5, 1), (7, 2), (300, 1) in one block.
Bytes example_list_bytes() {
    // clang-format off
    return ByteBuilder()
        .u32(3)                               // doc_count
        .u32(1)                               // num_blocks
        .u32(5).u32(300).u32(0)               // skip 0: first_doc, last_doc, offset
        .u32(8)                               // data_len
        .raw({0x03, 0x05, 0x01, 0x02, 0x02, 0xA5, 0x02, 0x01})  // count 3, (5,1) (+2,2) (+293,1)
        .build();
    // clang-format on
}

TEST(BlockPostingList, BuildsTheWorkedExample) {
    const std::vector<Posting> postings{{5, 1}, {7, 2}, {300, 1}};
    auto list = BlockPostingList::from_posting_list(postings);
    EXPECT_EQ(list.skip, (std::vector<SkipEntry>{{5, 300, 0}}));
    // The gaps make the data: 5, then 7 - 5 = 2, then 300 - 7 = 293, which as a varint is A5 02
    // (37 + 2 * 128), each followed by its tf.
    EXPECT_EQ(list.data, from_hex("03 05 01 02 02 A5 02 01"));
    EXPECT_EQ(list.doc_count, 3u);

    Bytes bytes = example_list_bytes();
    ByteReader reader(bytes);
    auto read = BlockPostingList::deserialize(reader);
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(*read, list);
    // Nothing remaining means deserialize consumes the two counts, the one skip entry, data_len
    // and the 8 data bytes, and nothing beyond them.
    EXPECT_EQ(reader.remaining(), 0u);
}

TEST(BlockPostingList, DeserializesEmptyAndIgnoresTrailingBytes) {
    Bytes bytes = ByteBuilder()
                      .u32(0)             // doc_count
                      .u32(0)             // num_blocks
                      .u32(0)             // data_len
                      .raw({0xEE, 0xEE})  // beyond the list
                      .build();
    ByteReader reader(bytes);
    auto list = BlockPostingList::deserialize(reader);
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->skip.empty());
    EXPECT_TRUE(list->data.empty());
    EXPECT_EQ(list->doc_count, 0u);
    // data_len 0 ends the list, so the two trailing bytes stay unread for whatever follows.
    EXPECT_EQ(reader.remaining(), 2u);
}

TEST(BlockPostingList, EveryCutFailsAndEmptiesTheReader) {
    Bytes whole = example_list_bytes();
    for (size_t len = 0; len < whole.size(); ++len) {
        SCOPED_TRACE("length " + std::to_string(len));
        // Every proper prefix is tried, from no bytes to one short of the end, cutting inside the
        // counts, the skip entry and the data.
        ByteReader reader(std::span<const uint8_t>(whole).first(len));
        auto list = BlockPostingList::deserialize(reader);
        ASSERT_FALSE(list);
        EXPECT_EQ(list.error().kind(), IoErrorKind::UnexpectedEof);
        EXPECT_EQ(list.error().display(), "failed to fill whole buffer");
        EXPECT_EQ(reader.remaining(), 0u);
    }
}

TEST(BlockPostingList, InflatedCountsFailWithoutReservingThem) {
    // Each case claims far more than the bytes behind it: num_blocks 0xFFFFFFFF with one skip
    // entry present, or data_len 0xFFFFFFFF with three bytes; both must end in the same
    // end-of-input error as a cut list.
    const Bytes cases[] = {
        ByteBuilder().u32(1).u32(0xFFFFFFFF).u32(1).u32(1).u32(0).u32(0).build(),  // num_blocks
        ByteBuilder().u32(1).u32(0).u32(0xFFFFFFFF).raw({1, 2, 3}).build(),        // data_len
    };
    for (const auto& bytes : cases) {
        ByteReader reader(bytes);
        auto list = BlockPostingList::deserialize(reader);
        ASSERT_FALSE(list);
        EXPECT_EQ(list.error().display(), "failed to fill whole buffer");
    }
}

TEST(BlockPostingList, SplitsIntoBlocksOf128) {
    // No postings give a list with no blocks, no data and a zero count.
    EXPECT_EQ(BlockPostingList::from_posting_list({}), BlockPostingList{});

    std::vector<Posting> postings;
    // Doc ids 10, 13, ..., 394: 129 postings, one more than a block holds.
    for (uint32_t i = 0; i < 129; ++i) postings.emplace_back(10 + 3 * i, 1);

    auto one = BlockPostingList::from_posting_list(std::span(postings).first(128));
    ASSERT_EQ(one.skip.size(), 1u);
    // The block starts with its count 128 as a varint, 80 01.
    EXPECT_EQ(Bytes(one.data.begin(), one.data.begin() + 2), from_hex("80 01"));

    auto two = BlockPostingList::from_posting_list(postings);
    ASSERT_EQ(two.skip.size(), 2u);
    EXPECT_EQ(two.doc_count, 129u);
    EXPECT_EQ(two.skip[0], (SkipEntry{10, 10 + 3 * 127, 0}));
    // The second block's offset equals the one-block list's data size, since the first block's
    // bytes are the same either way; its first and last id are both 10 + 3 * 128 = 394.
    EXPECT_EQ(two.skip[1], (SkipEntry{394, 394, static_cast<uint32_t>(one.data.size())}));
    // The second block: count 1, then the absolute id 394 and tf 1.
    EXPECT_EQ(Bytes(two.data.begin() + two.skip[1].offset, two.data.end()), from_hex("01 8A 03 01"));
}

// Whatever the builder writes, the iterator reads back block by block.
TEST(BlockPostingList, RoundTripsThroughTheIterator) {
    std::vector<std::vector<Posting>> lists;
    // Sizes around the block size of 128, so lists end just before, exactly at and just after a
    // block boundary.
    for (size_t n : {1, 2, 127, 128, 129, 256, 300}) {
        std::vector<Posting> postings;
        for (size_t i = 0; i < n; ++i) {
            // Large gaps reaching the top of the id range; wide frequencies.
            uint32_t doc = static_cast<uint32_t>(i * 14'000'000 + (i % 5));
            // Every third tf is 0xFFFFFFFF, the widest 32-bit value, which takes five varint
            // bytes.
            postings.emplace_back(doc, static_cast<uint32_t>(i % 3 == 0 ? 0xFFFFFFFFu : i + 1));
        }
        lists.push_back(std::move(postings));
    }
    // Out of order: the delta wraps around 32 bits and back.
    lists.push_back({{4'000'000'000u, 1}, {5, 2}, {0xFFFFFFFFu, 3}});

    for (const auto& postings : lists) {
        SCOPED_TRACE("postings " + std::to_string(postings.size()));
        BlockPostingIterator it(BlockPostingList::from_posting_list(postings));
        std::vector<Posting> seen;
        // Loading the block after the last sets exhausted, which ends the loop; each load of a
        // real block resets position to 0.
        for (size_t b = 0; !it.exhausted; it.load_block(++b)) {
            EXPECT_EQ(it.current_block, b);
            EXPECT_EQ(it.position, 0u);
            // Each skip entry's first and last ids must equal the ends of its decoded block.
            EXPECT_EQ(it.block.front().first, it.list.skip[b].first_doc);
            EXPECT_EQ(it.block.back().first, it.list.skip[b].last_doc);
            seen.insert(seen.end(), it.block.begin(), it.block.end());
        }
        // Concatenating the blocks must give back the input exactly, tfs included.
        EXPECT_EQ(seen, postings);
    }
}

}  // namespace
}  // namespace quenda::structures::posting

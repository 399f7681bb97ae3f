/*
 * Checks TermInfo::read against hand-written hex values and decode_inline against inline postings.
 * read looks at a tag byte: 0xFF is inline (a doc_count byte, a data_len byte of at most 16, then
 * the data), 0x00 is external (leading, offset and length as varints), and any other tag is
 * refused. decode_inline turns inline data into a list of doc ids and a list of term frequencies.
 */
#include "structures/term_info.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "structures/block_posting_list.h"
#include "support/fixtures.h"

namespace quenda::structures::sstable {
namespace {

using quenda::testing::from_hex;

// The hex must fit in data; data_len records its byte count.
TermInfo::Inline inline_of(uint8_t doc_count, const std::string& hex) {
    TermInfo::Inline v;
    Bytes data = from_hex(hex);
    v.doc_count = doc_count;
    v.data_len = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), v.data.begin());
    return v;
}

struct ReadCase {
    std::string hex;
    std::optional<TermInfo> expected;  // absent: an error
    IoErrorKind kind;
    std::string message;
    size_t remaining;  // after a successful read
};

// A5 02 reads as 0x25 + 2 × 128 = 293; a data_len of 17 is refused even with 17 bytes present, and
// tags are printed in decimal.
TEST(TermInfo, ReadsEachTagAndRejectsMalformedValues) {
    const std::string fill = "failed to fill whole buffer";
    const ReadCase cases[] = {
        // inline | doc_count 2 | data_len 4 | (5,1) (+2,3) | next entry
        {"FF 02 04 05 01 02 03 AA", TermInfo(inline_of(2, "05 01 02 03")), {}, "", 1},
        {"FF 00 00", TermInfo(inline_of(0, "")), {}, "", 0},
        {"FF 08 10 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01",
         TermInfo(inline_of(8, "01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01")),
         {},
         "",
         0},
        // external | leading 7 | offset 293 | len 10
        {"00 07 A5 02 0A", TermInfo(TermInfo::External{7, 293, 10}), {}, "", 0},
        // leading 2^32 + 3 and len 2^32 + 5 keep their low 32 bits; the offset is 64-bit
        {"00 83 80 80 80 10 FF FF FF FF FF FF FF FF FF 01 85 80 80 80 10",
         TermInfo(TermInfo::External{3, 0xFFFFFFFFFFFFFFFFull, 5}),
         {},
         "",
         0},
        {"07 00 00", std::nullopt, IoErrorKind::InvalidData, "Invalid TermInfo tag: 7", 0},
        {"FE", std::nullopt, IoErrorKind::InvalidData, "Invalid TermInfo tag: 254", 0},
        {"FF 02 11 05 01 02 03 00 00 00 00 00 00 00 00 00 00 00 00 00", std::nullopt, IoErrorKind::InvalidData,
         "Invalid inline data length: 17", 0},
        {"", std::nullopt, IoErrorKind::UnexpectedEof, fill, 0},
        {"FF", std::nullopt, IoErrorKind::UnexpectedEof, fill, 0},
        {"FF 02", std::nullopt, IoErrorKind::UnexpectedEof, fill, 0},
        {"FF 02 04 05 01", std::nullopt, IoErrorKind::UnexpectedEof, fill, 0},
        {"00 07 A5", std::nullopt, IoErrorKind::UnexpectedEof, fill, 0},
        {"00 80 80 80 80 80 80 80 80 80 80", std::nullopt, IoErrorKind::InvalidData, "varint too long", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        Bytes bytes = from_hex(c.hex);
        ByteReader reader(bytes);
        auto got = TermInfo::read(reader);
        if (c.expected) {
            ASSERT_TRUE(got) << got.error().display();
            EXPECT_EQ(*got, *c.expected);
            // remaining shows that read consumes only its own value and leaves the next entry's
            // bytes.
            EXPECT_EQ(reader.remaining(), c.remaining);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().kind(), c.kind);
            EXPECT_EQ(got.error().display(), c.message);
        }
    }
}

struct DecodeCase {
    std::string name;
    TermInfo info;
    std::optional<std::pair<std::vector<uint32_t>, std::vector<uint32_t>>> expected;
};

// External values, data that runs out and overlong varints give nullopt. Otherwise each doc id is
// a running sum of deltas starting from 0, here 5, 5 + 2 = 7 and 7 + 293 = 300, and bytes after
// doc_count pairs are ignored. Nine pairs need at least 18 bytes, more than 16.
TEST(TermInfo, DecodesInlinePostings) {
    using Lists = std::pair<std::vector<uint32_t>, std::vector<uint32_t>>;
    const DecodeCase cases[] = {
        {"External", TermInfo(TermInfo::External{0, 10, 20}), std::nullopt},
        {"NoPostings", TermInfo(inline_of(0, "")), Lists{}},
        {"Deltas", TermInfo(inline_of(3, "05 01 02 02 A5 02 01")), Lists{{5, 7, 300}, {1, 2, 1}}},
        {"TrailingBytesIgnored", TermInfo(inline_of(1, "05 01 77 77")), Lists{{5}, {1}}},
        {"EightFitSixteenBytes", TermInfo(inline_of(8, "00 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01")),
         Lists{{0, 1, 2, 3, 4, 5, 6, 7}, {1, 1, 1, 1, 1, 1, 1, 1}}},
        {"NineDoNot", TermInfo(inline_of(9, "00 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01")), std::nullopt},
        // A delta of 2^32 - 1 wraps the running id around; tf 2^32 + 1 keeps 1.
        {"WrapsAndTruncates", TermInfo(inline_of(2, "05 01 FF FF FF FF 0F 81 80 80 80 10")), Lists{{5, 4}, {1, 1}}},
        {"OverlongVint", TermInfo(inline_of(1, "80 80 80 80 80 80 80 80 80 80 01")), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.info.decode_inline(), c.expected);
    }
}

// An inline value with no postings becomes a list with no blocks.
TEST(TermInfo, NoInlinePostingsGiveAnEmptyList) {
    Bytes bytes = from_hex("FF 00 00");
    ByteReader reader(bytes);
    auto info = TermInfo::read(reader);
    ASSERT_TRUE(info);
    auto lists = info->decode_inline();
    ASSERT_TRUE(lists);
    std::vector<posting::Posting> postings;
    // Pairs the two lists by position into postings.
    for (size_t i = 0; i < lists->first.size(); ++i) postings.emplace_back(lists->first[i], lists->second[i]);
    // An empty posting vector yields a list with doc_count 0 and no skip entries.
    auto list = posting::BlockPostingList::from_posting_list(postings);
    EXPECT_EQ(list.doc_count, 0u);
    EXPECT_TRUE(list.skip.empty());
}

}  // namespace
}  // namespace quenda::structures::sstable

/*
 * Tests SegmentMeta::deserialize on hand-built bytes. The layout is a 16-byte id and a u32
 * document count, 20 bytes in all, optionally followed by a u32 entry count and 16-byte entries of
 * field id, u64 total tokens and u32 document count. Each test builds bytes with ByteBuilder,
 * often shortens them with cut, and expects either the parsed fields or the short-read error.
 */
#include "segment/segment_meta.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/fixtures.h"

namespace quenda::segment {
namespace {

using testing::ByteBuilder;

// id 0x0f0e..0100: byte i of the file holds i, so byte 0 is least significant.
constexpr uint128_t kId = (static_cast<uint128_t>(0x0f0e0d0c0b0a0908ULL) << 64) | 0x0706050403020100ULL;

// Bytes 0 to 15 make up the id, which reads back as kId.
ByteBuilder header(uint32_t num_docs) {
    ByteBuilder b;
    for (uint8_t i = 0; i < 16; ++i) b.u8(i);  // id
    b.u32(num_docs);                           // num_docs
    return b;
}

// Keeps the first len bytes, so len must not exceed bytes.size().
Bytes cut(const Bytes& bytes, size_t len) { return Bytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(len)); }

// Every rejection must be a short read with this exact kind and text, not some other error.
void expect_fill_buffer(const IoResult<SegmentMeta>& got) {
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), IoErrorKind::UnexpectedEof);
    EXPECT_EQ(got.error().display(), "failed to fill whole buffer");
}

TEST(SegmentMeta, AcceptedAndRejectedLengths) {
    // one_entry is 41 bytes: a 20-byte header, a 4-byte count, one 16-byte entry (4 + 8 + 4) and
    // one trailing byte. A cut at 20 is the statistics-free form, 21 to 23 leave a partial count,
    // and 24 to 39 leave a count of 1 without its whole entry.
    const Bytes one_entry = header(7)
                                .u32(1)     // num_field_stats
                                .u32(3)     // field id
                                .u64(1000)  // total_tokens
                                .u32(40)    // doc_count
                                .u8(0xEE)   // trailing byte
                                .build();
    // Anything after a zero count, as in the trailing-u64 case, is ignored, and a count of
    // 0xFFFFFFFF with only one entry present must fail as a short read.
    const Bytes count_zero = header(7).u32(0).build();
    using Stats = std::unordered_map<uint32_t, FieldStats>;
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<Stats> stats;  // none: rejected
    } cases[] = {
        {"19 bytes", cut(one_entry, 19), std::nullopt},
        {"20 bytes", cut(one_entry, 20), Stats{}},
        {"21 bytes", cut(one_entry, 21), std::nullopt},
        {"22 bytes", cut(one_entry, 22), std::nullopt},
        {"23 bytes", cut(one_entry, 23), std::nullopt},
        {"24 bytes, count 0", count_zero, Stats{}},
        {"24 bytes, count 0, trailing bytes", header(7).u32(0).u64(99).build(), Stats{}},
        {"24 bytes, count 1", cut(one_entry, 24), std::nullopt},
        {"39 bytes, count 1", cut(one_entry, 39), std::nullopt},
        {"40 bytes, count 1", cut(one_entry, 40), Stats{{3, {1000, 40}}}},
        {"41 bytes, count 1", one_entry, Stats{{3, {1000, 40}}}},
        {"count larger than the bytes can hold", header(7).u32(0xFFFFFFFF).u32(3).u64(1).u32(1).build(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = SegmentMeta::deserialize(c.bytes);
        if (!c.stats) {
            expect_fill_buffer(got);
            continue;
        }
        ASSERT_TRUE(got.has_value()) << got.error().display();
        EXPECT_TRUE(got->id == kId);
        EXPECT_EQ(got->num_docs, 7u);
        EXPECT_EQ(got->field_stats, *c.stats);
    }
}

TEST(SegmentMeta, EveryCutOfTwoEntriesIsRejected) {
    // clang-format off
    const Bytes whole = header(5)
                            .u32(2)                          // num_field_stats
                            .u32(0).u64(11).u32(1)           // entry 0
                            .u32(9).u64(0xFFFFFFFFFFFFFFFF).u32(0xFFFFFFFF)  // entry 1
                            .build();
    // clang-format on
    ASSERT_EQ(whole.size(), 56u);
    // whole is 24 + 2 × 16 = 56 bytes, and every shorter length fails except 20, which ends
    // exactly at the header.
    for (size_t len = 0; len < whole.size(); ++len) {
        if (len == 20) continue;  // the statistics-free form
        SCOPED_TRACE("cut at " + std::to_string(len));
        expect_fill_buffer(SegmentMeta::deserialize(cut(whole, len)));
    }
    auto got = SegmentMeta::deserialize(whole);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->field_stats,
              (std::unordered_map<uint32_t, FieldStats>{{0, {11, 1}}, {9, {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFF}}}));
}

// field 4 appears twice, and the map keeps the third entry's {30, 3}, so the map can hold fewer
// fields than the count says.
TEST(SegmentMeta, RepeatedFieldIdKeepsTheLaterEntry) {
    // clang-format off
    const Bytes bytes = header(2)
                            .u32(3)                  // num_field_stats
                            .u32(4).u64(10).u32(1)   // field 4, first
                            .u32(5).u64(20).u32(2)   // field 5
                            .u32(4).u64(30).u32(3)   // field 4 again
                            .build();
    // clang-format on
    auto got = SegmentMeta::deserialize(bytes);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->field_stats, (std::unordered_map<uint32_t, FieldStats>{{4, {30, 3}}, {5, {20, 2}}}));
}

}  // namespace
}  // namespace quenda::segment

/*
 * Tests the byte cursor's reads one at a time: unsigned varints of seven bits per byte with the
 * low group first, and fixed-width little-endian integers. Each case builds its input from hex,
 * then checks the value, how many bytes were consumed, and on failure the error kind and text; in
 * the short-input cases a failed read must also leave the cursor empty.
 */
#include "directories/byte_reader.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace quenda {
namespace {

using testing::from_hex;

TEST(ByteReaderVint, DecodesAndConsumes) {
    struct Case {
        const char* hex;
        uint64_t value;
        size_t consumed;
    };
    // Worked case: 0xa5 has its high bit set and carries 37, then 0x02 ends the value and adds 2 ×
    // 128 = 256, giving 293 from two bytes with the trailing ff left unread.
    const Case cases[] = {
        {"00", 0, 1},
        {"7f", 127, 1},
        {"80 01", 128, 2},
        {"a5 02 ff", 293, 2},
        {"ff ff ff ff ff ff ff ff ff 01", UINT64_MAX, 10},
        // Bits 1..6 of a tenth byte are ignored.
        {"ff ff ff ff ff ff ff ff ff 7f", UINT64_MAX, 10},
    };
    for (const auto& c : cases) {
        Bytes bytes = from_hex(c.hex);
        ByteReader r(bytes);
        auto v = r.read_vint();
        ASSERT_TRUE(v) << c.hex;
        EXPECT_EQ(*v, c.value) << c.hex;
        EXPECT_EQ(bytes.size() - r.remaining(), c.consumed) << c.hex;
    }
}

TEST(ByteReaderVint, Failures) {
    // Ten bytes that all have the continuation bit set are refused as too long; the reader stops
    // after them, leaving the eleventh byte unread.
    Bytes overlong = from_hex("80 80 80 80 80 80 80 80 80 80 05");
    ByteReader r1(overlong);
    auto e1 = r1.read_vint();
    ASSERT_FALSE(e1);
    EXPECT_EQ(e1.error().display(), "varint too long");
    EXPECT_EQ(e1.error().kind(), IoErrorKind::InvalidData);
    EXPECT_EQ(r1.remaining(), 1u);

    // A continuation bit with nothing after it is an early end, not an overlong value.
    for (const char* hex : {"", "80", "ff ff"}) {
        Bytes b = from_hex(hex);
        ByteReader r(b);
        auto e = r.read_vint();
        ASSERT_FALSE(e) << hex;
        EXPECT_EQ(e.error().display(), "failed to fill whole buffer");
        EXPECT_EQ(e.error().kind(), IoErrorKind::UnexpectedEof);
        EXPECT_TRUE(r.empty());
    }
}

TEST(ByteReaderFixed, LittleEndianAndShortReadsEmptyTheCursor) {
    Bytes b = from_hex("01 02 03 04 05 06 07 08 09");
    ByteReader r(b);
    EXPECT_EQ(*r.read_u16(), 0x0201u);
    EXPECT_EQ(*r.read_u32(), 0x06050403u);
    auto short_read = r.read_u64();
    ASSERT_FALSE(short_read);
    EXPECT_EQ(short_read.error().display(), "failed to fill whole buffer");
    EXPECT_TRUE(r.empty());
}

TEST(ByteReaderFixed, ReadBytesChecksBeforeTaking) {
    Bytes b = from_hex("aa bb cc");
    ByteReader r(b);
    auto two = r.read_bytes(2);
    ASSERT_TRUE(two);
    EXPECT_EQ((*two)[1], 0xbb);
    EXPECT_FALSE(r.read_bytes(SIZE_MAX));
    EXPECT_TRUE(r.empty());
}

TEST(ByteReaderFixed, U128IsLowWordFirst) {
    // The two words are written low then high, so the first must land in bits 0..63.
    Bytes b = testing::ByteBuilder().u64(0xff).u64(1).build();
    ByteReader r(b);
    auto v = r.read_u128();
    ASSERT_TRUE(v);
    EXPECT_TRUE(*v == ((static_cast<uint128_t>(1) << 64) | 0xff));
}

}  // namespace
}  // namespace quenda

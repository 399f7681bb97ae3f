#include "structures/bloom_filter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/segment_builder.h"

namespace quenda::structures::sstable {
namespace {

using quenda::testing::bloom_section;
using quenda::testing::ByteBuilder;
using quenda::testing::term_key;

struct ParseCase {
    std::string name;
    Bytes bytes;
    std::optional<BloomFilter> expected;
    std::string message;  // InvalidData text when absent
};

TEST(BloomFilter, ParsesItsSection) {
    const ParseCase cases[] = {
        {"Empty", {}, std::nullopt, "Bloom filter data too short"},
        {"ElevenBytes", Bytes(11, 0), std::nullopt, "Bloom filter data too short"},
        {"NoWords", bloom_section(0, 0, {}), BloomFilter{{}, 0, 0}, ""},
        {"Words", bloom_section(128, 3, {1, 0x8000000000000000ull}), BloomFilter{{1, 0x8000000000000000ull}, 128, 3},
         ""},
        {"TrailingBytesIgnored", ByteBuilder().bytes(bloom_section(64, 2, {7})).raw({1, 2, 3}).build(),
         BloomFilter{{7}, 64, 2}, ""},
        // num_bits 64 | num_hashes 1 | num_words 2 | 15 bytes of words
        {"OneByteShort", ByteBuilder().u32(64).u32(1).u32(2).bytes(Bytes(15, 0xFF)).build(), std::nullopt,
         "Bloom filter data truncated"},
        {"HugeWordCount", ByteBuilder().u32(64).u32(1).u32(0xFFFFFFFF).u64(0).build(), std::nullopt,
         "Bloom filter data truncated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = BloomFilter::from_bytes(c.bytes);
        if (c.expected) {
            ASSERT_TRUE(got) << got.error().display();
            EXPECT_EQ(got->bits, c.expected->bits);
            EXPECT_EQ(got->num_bits, c.expected->num_bits);
            EXPECT_EQ(got->num_hashes, c.expected->num_hashes);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().kind(), IoErrorKind::InvalidData);
            EXPECT_EQ(got.error().display(), c.message);
        }
    }
}

// Words with the given bits set; positions past the last word are left out.
std::vector<uint64_t> with_bits(std::initializer_list<unsigned> positions, size_t words = 16) {
    std::vector<uint64_t> out(words, 0);
    for (unsigned p : positions)
        if (p / 64 < words) out[p / 64] |= uint64_t{1} << (p % 64);
    return out;
}

// The key of field 0, term abc, in a filter of 1000 bits and 3 hashes is
// probed at 115, 39 and 963, in that order.
TEST(BloomFilter, ProbesTheDocumentedPositions) {
    const Bytes abc = term_key(0, "abc");
    BloomFilter filter{with_bits({115, 39, 963}), 1000, 3};
    EXPECT_TRUE(filter.may_contain(abc));
    EXPECT_EQ(filter.bits[1], uint64_t{1} << 51);  // 115 is bit 51 of word 1

    for (unsigned missing : {115u, 39u, 963u}) {
        SCOPED_TRACE(missing);
        BloomFilter holed = filter;
        holed.bits[missing / 64] &= ~(uint64_t{1} << (missing % 64));
        EXPECT_FALSE(holed.may_contain(abc));
    }
    // Two hashes probe only the first two positions.
    EXPECT_TRUE((BloomFilter{with_bits({115, 39}), 1000, 2}.may_contain(abc)));
    // The first probe lands past the only word stored.
    EXPECT_FALSE((BloomFilter{with_bits({115, 39, 963}, 1), 1000, 3}.may_contain(abc)));
}

TEST(BloomFilter, DegenerateFilters) {
    const Bytes key = term_key(3, "anything");
    struct Case {
        std::string name;
        BloomFilter filter;
        bool may_contain;
    } cases[] = {
        {"NoHashesExcludeNothing", {{}, 1000, 0}, true},
        {"ZeroBitsExcludeNothing", {{0, 0}, 0, 3}, true},
        {"NoWords", {{}, 64, 1}, false},
        {"AllClear", {std::vector<uint64_t>(2, 0), 128, 4}, false},
        {"AllSet", {std::vector<uint64_t>(2, ~uint64_t{0}), 128, 4}, true},
        // A damaged hash count over a full filter answers without 2^32 probes.
        {"ManyHashesFullFilter", {std::vector<uint64_t>(16, ~uint64_t{0}), 1000, 0xFFFFFFFF}, true},
        {"ManyHashesFullTailBitsOnly", {{~uint64_t{0}, 0xFF}, 72, 0xFFFFFFFF}, true},
        {"ManyHashesWordsMissing", {std::vector<uint64_t>(15, ~uint64_t{0}), 1000, 0xFFFFFFFF}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.filter.may_contain(key), c.may_contain);
    }
}

// Found by fuzzing: a header asking for 4294639617 hashes over one word whose
// probed bits are all set made every lookup of such a key run that many probes.
TEST(BloomFilter, BillionsOfHashesAnswerPromptly) {
    const BloomFilter filter{{0xffff3fffffebef7fULL}, 64, 4294639617u};
    struct Case {
        const char* term;
        bool may_contain;
    } cases[] = {
        {"ac", true},   // its probes reach only set bits
        {"ab", false},  // a probe finds one of the six clear bits
    };
    for (const auto& c : cases) EXPECT_EQ(filter.may_contain(term_key(0, c.term)), c.may_contain) << c.term;
}

// Probing stops after 4096 probes: a clear bit first reached later excludes
// nothing. For this key h2 is a multiple of 3 far below 2^64, so in a 3-bit
// filter every probe lands on bit 2 until (h1 + i*h2) first wraps, at
// i = 14804, which moves it to bit 1.
TEST(BloomFilter, ProbingStopsAtTheLimit) {
    const Bytes key = term_key(0, "k333000");
    struct Case {
        const char* name;
        BloomFilter filter;
        bool may_contain;
    } cases[] = {
        {"bit 2 set, probes before the wrap", {{0b100}, 3, 14804}, true},
        {"bit 2 set, the wrap past the limit", {{0b100}, 3, 20000}, true},
        {"bit 2 clear", {{0b011}, 3, 20000}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.filter.may_contain(key), c.may_contain) << c.name;
}

}  // namespace
}  // namespace quenda::structures::sstable

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "structures/halving_search.h"
#include "structures/term_dictionary.h"
#include "support/fixtures.h"

namespace quenda::structures::sstable {
namespace {

using quenda::testing::ByteBuilder;

Bytes key(std::string_view s) { return ByteBuilder().bytes(s).build(); }

TEST(HalvingSearch, FindsOrGivesTheInsertionPoint) {
    struct Case {
        std::vector<std::string> items;
        std::string key;
        SearchOutcome expected;
    } cases[] = {
        {{}, "a", {false, 0}},
        {{"b"}, "a", {false, 0}},
        {{"b"}, "b", {true, 0}},
        {{"b"}, "c", {false, 1}},
        {{"a", "c", "e"}, "b", {false, 1}},
        {{"a", "c", "e"}, "e", {true, 2}},
        {{"a", "c", "e"}, "f", {false, 3}},
        {{"a", "c", "e", "g"}, "a", {true, 0}},
        // A proper prefix sorts first.
        {{"ab", "abc"}, "abb", {false, 1}},
        // Among equal keys the procedure settles on the last one here.
        {{"b", "b", "b"}, "b", {true, 2}},
        {{"a", "b", "b", "b", "c"}, "b", {true, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto got = halving_search(std::span<const std::string>(c.items), key(c.key), [](const std::string& s) {
            return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
        });
        EXPECT_EQ(got, c.expected);
    }
}

TEST(HalvingSearch, ComparesBytesAsUnsigned) {
    EXPECT_TRUE(compare_keys(key("\x7F"), key("\x80")) < 0);
    EXPECT_TRUE(compare_keys(key("ab"), key(std::string_view("ab\0", 3))) < 0);
    EXPECT_TRUE(compare_keys(key(""), key("")) == 0);
}

const Bytes kValueA = ByteBuilder().u8(0x00).vint(1).vint(100).vint(10).build();   // external @100 len 10
const Bytes kValueB = ByteBuilder().u8(0x00).vint(2).vint(200).vint(20).build();   // external @200 len 20
const Bytes kValueC = ByteBuilder().u8(0xFF).u8(1).u8(2).vint(5).vint(1).build();  // inline (5,1)

TermInfo value_of(const Bytes& bytes) {
    ByteReader reader(bytes);
    return *TermInfo::read(reader);
}

// "abca" A | "abcb" B (shared 3) | "abcbz" C (shared 9 > length 4: whole key kept)
Bytes sorted_block() {
    // clang-format off
    return ByteBuilder()
        .vint(0).vint(4).bytes("abca").bytes(kValueA)
        .vint(3).vint(1).bytes("b").bytes(kValueB)
        .vint(9).vint(1).bytes("z").bytes(kValueC)
        .build();
    // clang-format on
}

struct BlockCase {
    std::string name;
    Bytes block;
    std::string key;
    std::optional<Bytes> value;  // encoded value expected, or absent
};

TEST(SearchBlock, FindsEntriesByTheirRebuiltKeys) {
    // "abcx" A | shared 3 + "b" = "abcb" (not "abcxb")
    // clang-format off
    const Bytes cut_back = ByteBuilder()
                               .vint(0).vint(4).bytes("abcx").bytes(kValueA)
                               .vint(3).vint(1).bytes("b").bytes(kValueB)
                               .build();
    // clang-format on
    // "abcx" A | shared 9 + "b" = "abcxb"
    // clang-format off
    const Bytes kept_whole = ByteBuilder()
                                 .vint(0).vint(4).bytes("abcx").bytes(kValueA)
                                 .vint(9).vint(1).bytes("b").bytes(kValueB)
                                 .build();
    // clang-format on
    const BlockCase cases[] = {
        {"EmptyBlock", {}, "abc", std::nullopt},
        {"FirstKey", sorted_block(), "abca", kValueA},
        {"SharedThree", sorted_block(), "abcb", kValueB},
        {"LastKey", sorted_block(), "abcbz", kValueC},
        {"BeforeFirst", sorted_block(), "abc", std::nullopt},
        {"BetweenKeys", sorted_block(), "abcaz", std::nullopt},
        {"AfterLast", sorted_block(), "abd", std::nullopt},
        {"SharedCutsThePreviousKey", cut_back, "abcxb", std::nullopt},
        {"SharedBeyondThePreviousKey", kept_whole, "abcxb", kValueB},
        // The first entry ignores its shared length: nothing comes before it.
        {"FirstEntrySharesNothing", ByteBuilder().vint(7).vint(2).bytes("ab").bytes(kValueA).build(), "ab", kValueA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = AsyncSSTableReader::search_block(c.block, key(c.key));
        ASSERT_TRUE(got) << got.error().display();
        if (c.value) {
            ASSERT_TRUE(*got);
            EXPECT_EQ(**got, value_of(*c.value));
        } else {
            EXPECT_FALSE(*got);
        }
    }
}

struct BadBlockCase {
    std::string name;
    Bytes block;
    std::string key;
    IoErrorKind kind;
    std::string message;
};

TEST(SearchBlock, MalformedEntriesEndTheScan) {
    const std::string fill = "failed to fill whole buffer";
    // "b" A | "d" with tag 7
    // clang-format off
    const Bytes bad_second = ByteBuilder()
                                 .vint(0).vint(1).bytes("b").bytes(kValueA)
                                 .vint(0).vint(1).bytes("d").u8(7)
                                 .build();
    // clang-format on
    const BadBlockCase cases[] = {
        {"BadTagBeforeTheKey", bad_second, "e", IoErrorKind::InvalidData, "Invalid TermInfo tag: 7"},
        // The value is read before the key is compared.
        {"BadTagOnTheKey", bad_second, "d", IoErrorKind::InvalidData, "Invalid TermInfo tag: 7"},
        {"BadTagOnAGreaterKey", bad_second, "c", IoErrorKind::InvalidData, "Invalid TermInfo tag: 7"},
        {"SuffixCutShort", ByteBuilder().vint(0).vint(5).bytes("ab").build(), "ab", IoErrorKind::UnexpectedEof, fill},
        {"ValueCutShort", ByteBuilder().vint(0).vint(1).bytes("a").raw({0xFF, 0x02, 0x04, 0x05}).build(), "a",
         IoErrorKind::UnexpectedEof, fill},
        {"NoValue", ByteBuilder().vint(0).vint(1).bytes("a").build(), "a", IoErrorKind::UnexpectedEof, fill},
        {"SharedLengthTooLong",
         ByteBuilder().raw({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}).build(), "a",
         IoErrorKind::InvalidData, "varint too long"},
        {"InlineTooLong", ByteBuilder().vint(0).vint(1).bytes("a").u8(0xFF).u8(2).u8(17).bytes(Bytes(17, 1)).build(),
         "a", IoErrorKind::InvalidData, "Invalid inline data length: 17"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = AsyncSSTableReader::search_block(c.block, key(c.key));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind(), c.kind);
        EXPECT_EQ(got.error().display(), c.message);
    }
    // A key that sorts before the malformed entry never reaches it.
    auto before = AsyncSSTableReader::search_block(bad_second, key("a"));
    ASSERT_TRUE(before);
    EXPECT_FALSE(*before);
}

}  // namespace
}  // namespace quenda::structures::sstable

namespace quenda::structures::sstable {
namespace {

// The reference a block search must agree with, written from the block's
// rules in two steps: decode the entries in order up to the first one that
// does not decode (rebuilding each key from the one before), then look
// through the decoded keys. Entries are decoded before their keys are
// compared, so a fault is reported once every key before it sorts lower.
IoResult<std::optional<TermInfo>> reference_search(std::span<const uint8_t> block, std::span<const uint8_t> key) {
    std::vector<std::pair<Bytes, TermInfo>> entries;
    std::optional<IoError> fault;
    ByteReader reader(block);
    while (!reader.empty() && !fault) {
        auto shared = reader.read_vint();
        auto suffix_len = shared ? reader.read_vint() : shared;
        auto suffix =
            suffix_len ? reader.read_bytes(*suffix_len) : IoResult<std::span<const uint8_t>>(err(suffix_len.error()));
        if (!suffix) {
            fault = suffix.error();
            break;
        }
        Bytes k = entries.empty() ? Bytes{} : entries.back().first;
        if (*shared < k.size()) k.resize(static_cast<size_t>(*shared));
        k.insert(k.end(), suffix->begin(), suffix->end());
        auto value = TermInfo::read(reader);
        if (!value) {
            fault = value.error();
            break;
        }
        entries.emplace_back(std::move(k), *value);
    }
    for (const auto& [k, value] : entries) {
        const Bytes sought(key.begin(), key.end());
        if (k == sought) return std::optional<TermInfo>(value);
        if (k > sought) return std::optional<TermInfo>();
    }
    if (fault) return err(*fault);
    return std::optional<TermInfo>();
}

// The second key takes its prefix from the first one inside the key index;
// the index must give what the scan gives.
TEST(TermBlock, IndexesKeysThatShareAPrefix) {
    // clang-format off
    const Bytes block = ByteBuilder()
                            .vint(0).vint(3).bytes("abc").bytes(kValueA)    // "abc"
                            .vint(2).vint(2).bytes("xy").bytes(kValueB)     // "ab" + "xy"
                            .build();
    // clang-format on
    auto cached = TermBlock::make(block);
    ASSERT_TRUE(cached->indexed());
    struct Case {
        const char* key;
        std::optional<TermInfo> expected;
    } cases[] = {{"abc", value_of(kValueA)},
                 {"abxy", value_of(kValueB)},
                 {"ab", std::nullopt},
                 {"abd", std::nullopt},
                 {"abxz", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto got = cached->search(key(c.key));
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.expected);
        auto scanned = AsyncSSTableReader::search_block(block, key(c.key));
        ASSERT_TRUE(scanned);
        EXPECT_EQ(*scanned, c.expected);
    }
}

// Random blocks over a tiny alphabet (so keys share prefixes, repeat, and come
// out of order), some damaged, searched for keys in and around them; about
// half are sorted and whole, so the cached block's key index is used.
TEST(SearchBlock, AgreesWithTheReferenceScanOnRandomBlocks) {
    uint64_t state = 0x9E3779B97F4A7C15ULL;
    auto next = [&state](uint32_t bound) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state % bound);
    };
    int indexed = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<Bytes> keys;
        const uint32_t entries = 1 + next(12);
        for (uint32_t e = 0; e < entries; ++e) {
            Bytes k = keys.empty() ? Bytes{} : keys.back();
            k.resize(next(static_cast<uint32_t>(k.size()) + 1));
            for (uint32_t n = next(4); n > 0; --n) k.push_back(static_cast<uint8_t>('a' + next(3)));
            keys.push_back(k);
        }
        if (round % 2 == 0) {  // as a writer lays them out: sorted, distinct
            std::sort(keys.begin(), keys.end());
            keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        }
        ByteBuilder b;
        Bytes previous;
        for (const Bytes& k : keys) {
            size_t shared = 0;
            while (shared < k.size() && shared < previous.size() && k[shared] == previous[shared]) ++shared;
            // Sometimes claim more shared bytes than the previous key holds.
            b.vint(next(5) == 0 && shared == previous.size() ? shared + next(4) : shared).vint(k.size() - shared);
            b.bytes(Bytes(k.begin() + static_cast<ptrdiff_t>(shared), k.end()));
            if (next(2) == 0)
                b.u8(0xFF).u8(static_cast<uint8_t>(next(3))).u8(2).vint(next(100)).vint(1 + next(3));
            else
                b.u8(0x00).vint(next(9)).vint(next(1000)).vint(next(1000));
            previous = k;
        }
        Bytes block = b.build();
        if (next(4) == 0) block[next(static_cast<uint32_t>(block.size()))] = static_cast<uint8_t>(next(256));
        if (next(6) == 0) block.resize(next(static_cast<uint32_t>(block.size())));
        for (int probe = 0; probe < 6; ++probe) {
            Bytes sought = probe < 3 && !keys.empty() ? keys[next(static_cast<uint32_t>(keys.size()))] : Bytes{};
            if (probe >= 3) {
                for (uint32_t n = next(5); n > 0; --n) sought.push_back(static_cast<uint8_t>('a' + next(3)));
            }
            auto expected = reference_search(block, sought);
            // The scan of the bytes, and the cached block with its key index.
            auto cached = TermBlock::make(block);
            indexed += cached->indexed() ? 1 : 0;
            for (const auto& got : {AsyncSSTableReader::search_block(block, sought), cached->search(sought)}) {
                ASSERT_EQ(got.has_value(), expected.has_value()) << round;
                if (expected) {
                    ASSERT_EQ(*got, *expected) << round;
                } else {
                    ASSERT_EQ(got.error().display(), expected.error().display()) << round;
                }
            }
        }
    }
    EXPECT_GT(indexed, 3000) << "the key index was hardly exercised";
}

}  // namespace
}  // namespace quenda::structures::sstable

/*
 * Opens terms-table files through AsyncSSTableReader::open and checks what it builds or refuses.
 * Each file is assembled byte by byte as data, index region, optional bloom section and
 * dictionary, then a footer from encode_terms_footer. memory_file serves the bytes and counts
 * reads in file.reads, so every case also fixes how many reads open makes before it succeeds or
 * stops. Ranges are checked against the file size before they are read: the bloom header is 12
 * bytes and its section 12 + 8 × num_words (8..100 for ten words), the dictionary a 4-byte length
 * then its bytes, and an end past 2^64 is shown unwrapped, such as
 * 18446744073709551610..18446744073709551622.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "directories/fs_directory.h"
#include "structures/term_dictionary.h"
#include "support/fixtures.h"
#include "support/memory_directory.h"
#include "support/segment_builder.h"

namespace quenda::structures::sstable {
namespace {

using quenda::testing::ByteBuilder;
using quenda::testing::encode_terms_footer;
using quenda::testing::memory_file;

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

Bytes concat(std::initializer_list<Bytes> parts) {
    ByteBuilder b;
    for (const auto& p : parts) b.bytes(p);
    return b.build();
}

const Bytes kData = ByteBuilder().bytes("DATADATA").build();  // [0, 8): never read at open

// Three block entries and two sparse entries, then two stray bytes.
Bytes index_region() {
    // clang-format off
    return ByteBuilder()
        .u32(3)                                                 // num_blocks
        .vint(5).vint(2).bytes("ab").vint(0).vint(3)            // shared 5 (nothing before): "ab" @0 len 3
        .vint(1).vint(2).bytes("cd").vint(3).vint((1ull << 32) + 5)  // "a"+"cd" @3, length keeps 5
        .vint(9).vint(1).bytes("e").vint(kMaxU64).vint(1)       // "acd"+"e" @2^64-1 len 1
        .u32(2)                                                 // num_sparse
        .u16(2).bytes("ab").u32(0)                              // key "ab" -> block 0
        .u16(4).bytes("acde").u32(7)                            // key "acde" -> block 7 (unchecked)
        .raw({0xEE, 0xEE})                                      // not parsed
        .build();
    // clang-format on
}

// data | index region | bloom section | dictionary | footer
Bytes full_file() {
    Bytes region = index_region();
    // clang-format off
    Bytes bloom = ByteBuilder()
                      .u32(1000).u32(3).u32(2)                     // num_bits, num_hashes, num_words
                      .u64(0x0102030405060708).u64(0xF0E0D0C0B0A09080)  // words
                      .build();
    // clang-format on
    Bytes dict = ByteBuilder().u32(3).bytes("xyz").build();  // dict_len, bytes
    // The bloom section follows the index region and the dictionary follows the bloom section,
    // which is 12 header bytes plus two 8-byte words, so dict_offset = 8 + region size + 28.
    uint64_t bloom_offset = kData.size() + region.size();
    uint64_t dict_offset = bloom_offset + bloom.size();
    // index_offset also ends the data: the reader's data slice is [0, index_offset), here [0, 8).
    return concat({kData, region, bloom, dict,
                   encode_terms_footer({.index_offset = kData.size(),
                                        .footer_word = 0x1122334455667788,
                                        .bloom_offset = bloom_offset,
                                        .dict_offset = dict_offset,
                                        .footer_byte = 0xAB})});
}

TEST(SSTableOpen, ReadsEveryRegion) {
    auto file = memory_file(full_file());
    auto reader = AsyncSSTableReader::open(file.handle, 16);
    ASSERT_TRUE(reader) << reader.error().display();
    const auto& r = **reader;

    EXPECT_EQ(r.data.offset(), 0u);
    EXPECT_EQ(r.data.len(), kData.size());
    // A shared count longer than the previous key takes all of it (5 against nothing gives "ab", 9
    // against "acd" gives "acde"), a length of 2^32 + 5 keeps its low 32 bits as 5, and the 64-bit
    // offset 2^64 − 1 is kept whole.
    EXPECT_EQ(r.block_index, (std::vector<BlockIndexEntry>{{ByteBuilder().bytes("ab").build(), 0, 3},
                                                           {ByteBuilder().bytes("acd").build(), 3, 5},
                                                           {ByteBuilder().bytes("acde").build(), kMaxU64, 1}}));
    // Sparse entries come back as written; block 7 is accepted even though only three blocks are
    // listed.
    EXPECT_EQ(r.sparse_index, (std::vector<SparseIndexEntry>{{ByteBuilder().bytes("ab").build(), 0},
                                                             {ByteBuilder().bytes("acde").build(), 7}}));
    ASSERT_TRUE(r.bloom);
    EXPECT_EQ(r.bloom->num_bits, 1000u);
    EXPECT_EQ(r.bloom->num_hashes, 3u);
    // num_bits and num_hashes are taken from the header as written, and bits holds the words in
    // file order.
    EXPECT_EQ(r.bloom->bits, (std::vector<uint64_t>{0x0102030405060708, 0xF0E0D0C0B0A09080}));
    EXPECT_EQ(r.dictionary, ByteBuilder().bytes("xyz").build());
    EXPECT_EQ(r.footer_word, 0x1122334455667788u);
    EXPECT_EQ(r.footer_byte, 0xABu);
    // The cache takes its capacity from open's second argument and holds no block after open.
    r.cache.inspect([](const BlockCache& c) {
        EXPECT_EQ(c.max_blocks(), 16u);
        EXPECT_EQ(c.size(), 0u);
    });
    // Footer, index region, bloom header and section, dictionary length and bytes.
    EXPECT_EQ(*file.reads, 6);
}

// A footer offset of 0 marks the bloom section or dictionary as absent, so the bare file costs
// only the footer read and the index region read.
TEST(SSTableOpen, OptionalSectionsAbsentOrEmpty) {
    // Nothing but empty indexes: no bloom filter, no dictionary.
    Bytes bare = concat({ByteBuilder().u32(0).u32(0).build(), encode_terms_footer({})});
    auto file = memory_file(bare);
    auto reader = AsyncSSTableReader::open(file.handle, 256);
    ASSERT_TRUE(reader) << reader.error().display();
    EXPECT_TRUE((*reader)->block_index.empty());
    EXPECT_TRUE((*reader)->sparse_index.empty());
    EXPECT_FALSE((*reader)->bloom);
    EXPECT_FALSE((*reader)->dictionary);
    EXPECT_EQ(*file.reads, 2);

    // A bloom section with no words and a dictionary of length 0 are present.
    Bytes region = ByteBuilder().u32(0).u32(0).build();
    // Layout: region [0, 8), bloom header [8, 20) with no words, dictionary length [20, 24), so
    // both sections count as present though empty.
    Bytes empties = concat({region,
                            ByteBuilder().u32(0).u32(0).u32(0).build(),  // bloom: 0 bits, 0 hashes, 0 words
                            ByteBuilder().u32(0).build(),                // dict_len 0
                            encode_terms_footer({.bloom_offset = 8, .dict_offset = 20})});
    auto opened = AsyncSSTableReader::open(memory_file(empties).handle, 1);
    ASSERT_TRUE(opened) << opened.error().display();
    ASSERT_TRUE((*opened)->bloom);
    EXPECT_TRUE((*opened)->bloom->bits.empty());
    EXPECT_EQ((*opened)->dictionary, Bytes{});
}

TEST(SSTableOpen, StrayRegionBytesChangeNothing) {
    Bytes region = index_region();
    // Dropping the two 0xEE bytes must give identical indexes, showing that parsing stops after
    // the last sparse entry.
    Bytes trimmed(region.begin(), region.end() - 2);
    auto open = [](const Bytes& r) {
        return AsyncSSTableReader::open(
            memory_file(concat({kData, r, encode_terms_footer({.index_offset = 8})})).handle, 1);
    };
    auto with_stray = open(region);
    auto without = open(trimmed);
    ASSERT_TRUE(with_stray);
    ASSERT_TRUE(without);
    EXPECT_EQ((*with_stray)->block_index, (*without)->block_index);
    EXPECT_EQ((*with_stray)->sparse_index, (*without)->sparse_index);
}

struct FailCase {
    std::string name;
    Bytes file;
    IoErrorKind kind;
    std::string message;
    int reads;  // reads made before the failure
};

// Lets gtest print a case by its name rather than dumping its bytes.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class SSTableOpenFailure : public ::testing::TestWithParam<FailCase> {};

// A failing open must return an error and no reader, with the exact kind, display text and read
// count.
TEST_P(SSTableOpenFailure, ReportsAndBuildsNothing) {
    const auto& c = GetParam();
    auto file = memory_file(c.file);
    auto reader = AsyncSSTableReader::open(file.handle, 4);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().kind(), c.kind) << io_error_kind_name(reader.error().kind());
    EXPECT_EQ(reader.error().display(), c.message);
    EXPECT_EQ(*file.reads, c.reads);
}

const Bytes kEmptyRegion = ByteBuilder().u32(0).u32(0).build();  // num_blocks 0, num_sparse 0
// Message paired with UnexpectedEof whenever a field needs more bytes than remain.
const std::string kFill = "failed to fill whole buffer";

// The region sits at 0 and is followed directly by a default footer, so the parsed region is
// exactly these bytes.
Bytes with_region(const Bytes& region) { return concat({region, encode_terms_footer({})}); }

// A 36-byte file fails before any read, so the footer is 37 bytes; a wrong magic fails after that
// one read and prints as eight uppercase hex digits. The region runs from index_offset to the
// footer start (9..8 here), and a start past that end is refused before a second read, even 2^64 −
// 1 against an end of 0.
INSTANTIATE_TEST_SUITE_P(
    Footer, SSTableOpenFailure,
    ::testing::Values(
        FailCase{"TooSmall", Bytes(36, 0), IoErrorKind::InvalidData, "SSTable too small", 0},
        FailCase{"ZeroFooter", Bytes(37, 0), IoErrorKind::InvalidData, "Invalid SSTable magic: 0x00000000", 1},
        FailCase{"MagicIsZeroPaddedUppercase", encode_terms_footer({.magic = 0xABC}), IoErrorKind::InvalidData,
                 "Invalid SSTable magic: 0x00000ABC", 1},
        FailCase{"FooterAlone", encode_terms_footer({}), IoErrorKind::UnexpectedEof, kFill, 2},
        FailCase{"IndexOffsetPastFooter", concat({kEmptyRegion, encode_terms_footer({.index_offset = 9})}),
                 IoErrorKind::InvalidInput, "Range 9..8 starts after its end", 1},
        FailCase{"IndexOffsetHuge", encode_terms_footer({.index_offset = kMaxU64}), IoErrorKind::InvalidInput,
                 "Range 18446744073709551615..0 starts after its end", 1}),
    [](const auto& test) { return test.param.name; });

// Counts and lengths far beyond the bytes present fail with UnexpectedEof once the bytes run out,
// while ten bytes all carrying the continuation bit give "varint too long"; each stops after the
// footer and region reads.
INSTANTIATE_TEST_SUITE_P(
    IndexRegion, SSTableOpenFailure,
    ::testing::Values(
        FailCase{"BlockCountBeyondBytes",
                 with_region(ByteBuilder().u32(0xFFFFFFFF).vint(0).vint(0).vint(0).vint(0).u32(0).build()),
                 IoErrorKind::UnexpectedEof, kFill, 2},
        FailCase{"SuffixBeyondBytes", with_region(ByteBuilder().u32(1).vint(0).vint(1000).bytes("ab").build()),
                 IoErrorKind::UnexpectedEof, kFill, 2},
        FailCase{"OverlongVint",
                 // clang-format off
                 with_region(ByteBuilder().u32(1).vint(0).vint(1).bytes("a")
                                 .raw({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80})  // offset
                                 .vint(1).u32(0).build()),
                 // clang-format on
                 IoErrorKind::InvalidData, "varint too long", 2},
        FailCase{"SparseCountBeyondBytes", with_region(ByteBuilder().u32(0).u32(0xFFFFFFFF).u16(0).u32(0).build()),
                 IoErrorKind::UnexpectedEof, kFill, 2},
        FailCase{"SparseKeyBeyondBytes",
                 with_region(ByteBuilder().u32(0).u32(1).u16(0xFFFF).bytes("ab").u32(0).build()),
                 IoErrorKind::UnexpectedEof, kFill, 2}),
    [](const auto& test) { return test.param.name; });

// The bloom section and dictionary sit after an empty index region at 8.
INSTANTIATE_TEST_SUITE_P(
    Sections, SSTableOpenFailure,
    ::testing::Values(
        FailCase{"BloomHeaderPastEnd", concat({kEmptyRegion, encode_terms_footer({.bloom_offset = 40})}),
                 IoErrorKind::InvalidInput, "Range 40..52 out of bounds (file size: 45)", 2},
        FailCase{"BloomWordsPastEnd",
                 // 10 words announced, 1 there
                 concat({kEmptyRegion, ByteBuilder().u32(64).u32(1).u32(10).u64(0).build(),
                         encode_terms_footer({.bloom_offset = 8})}),
                 IoErrorKind::InvalidInput, "Range 8..100 out of bounds (file size: 65)", 3},
        FailCase{"BloomEndOverflows", concat({kEmptyRegion, encode_terms_footer({.bloom_offset = kMaxU64 - 5})}),
                 IoErrorKind::InvalidInput,
                 "Range 18446744073709551610..18446744073709551622 out of bounds (file size: 45)", 2},
        FailCase{"DictionaryPastEnd",
                 concat({kEmptyRegion, ByteBuilder().u32(100).bytes("abc").build(),  // dict_len 100, 3 bytes there
                         encode_terms_footer({.dict_offset = 8})}),
                 IoErrorKind::InvalidInput, "Range 12..112 out of bounds (file size: 52)", 3},
        FailCase{"DictionaryLengthPastEnd", concat({kEmptyRegion, encode_terms_footer({.dict_offset = 44})}),
                 IoErrorKind::InvalidInput, "Range 44..48 out of bounds (file size: 45)", 2},
        FailCase{"DictionaryEndOverflows", concat({kEmptyRegion, encode_terms_footer({.dict_offset = kMaxU64 - 2})}),
                 IoErrorKind::InvalidInput,
                 "Range 18446744073709551613..18446744073709551617 out of bounds (file size: 45)", 2}),
    [](const auto& test) { return test.param.name; });

// Every prefix shorter than the parsed part, from 0 bytes up, must fail with UnexpectedEof, since
// the counts always announce more than the cut holds.
TEST(SSTableOpen, EveryCutOfTheIndexRegionFails) {
    Bytes region = index_region();
    const size_t parsed = region.size() - 2;  // the stray bytes are not needed
    for (size_t len = 0; len < parsed; ++len) {
        SCOPED_TRACE("region length " + std::to_string(len));
        Bytes cut(region.begin(), region.begin() + static_cast<ptrdiff_t>(len));
        // The footer follows the cut directly, so the region read ends where the cut ends.
        Bytes file = concat({kData, cut, encode_terms_footer({.index_offset = 8})});
        auto reader = AsyncSSTableReader::open(memory_file(file).handle, 1);
        ASSERT_FALSE(reader);
        EXPECT_EQ(reader.error().kind(), IoErrorKind::UnexpectedEof);
        EXPECT_EQ(reader.error().display(), kFill);
    }
}

// An error from the read function reaches the caller unchanged; the size 100 clears the 37-byte
// minimum, so the footer read is attempted.
TEST(SSTableOpen, PassesReadErrorsOn) {
    auto fail =
        std::make_shared<const ReadFn>([](ByteRange) -> IoResult<OwnedBytes> { return err(IoError::from_os(EIO)); });
    auto reader = AsyncSSTableReader::open(LazyFileHandle(fail, 100), 1);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error(), IoError::from_os(EIO));
}

// The same bytes through a real file and FsDirectory's lazy handle must open just as they do from
// memory.
TEST(SSTableOpen, OpensAFileOnDisk) {
    quenda::testing::TempDir dir;
    dir.write("seg.terms", full_file());
    FsDirectory fs(dir.path());
    auto handle = fs.open_lazy("seg.terms");
    ASSERT_TRUE(handle) << handle.error().display();
    auto reader = AsyncSSTableReader::open(*handle, 2);
    ASSERT_TRUE(reader) << reader.error().display();
    EXPECT_EQ((*reader)->block_index.size(), 3u);
    EXPECT_EQ((*reader)->dictionary, ByteBuilder().bytes("xyz").build());
}

}  // namespace
}  // namespace quenda::structures::sstable

namespace quenda::structures::sstable {
namespace {

// Each entry keeps all of the previous key and adds a byte: a region of a few
// bytes per entry would otherwise describe keys whose total grows with the
// square of the entry count.
TEST(SSTableOpen, KeysThatOutgrowTheRegionAreRefused) {
    // Each entry has shared 0xFFFFFFFF, which takes the whole previous key, one suffix byte,
    // offset 0 and length 1: 9 region bytes per entry, while key i is i + 1 bytes long.
    auto region_of = [](uint32_t entries) {
        ByteBuilder b;
        b.u32(entries);
        for (uint32_t i = 0; i < entries; ++i) b.vint(0xFFFFFFFF).vint(1).bytes("k").vint(0).vint(1);
        return b.u32(0).build();
    };
    // 1000 entries give keys totalling 1000 × 1001 / 2 = 500,500 bytes, which is accepted.
    auto small = memory_file(with_region(region_of(1000)));  // keys total about 0.5 MB
    ASSERT_TRUE(AsyncSSTableReader::open(small.handle, 4));

    // 20,000 entries give 20,000 × 20,001 / 2 ≈ 200 million bytes of keys from a 180,000-byte
    // region, which is refused.
    auto crafted = memory_file(with_region(region_of(20000)));  // about 200 MB of keys
    auto reader = AsyncSSTableReader::open(crafted.handle, 4);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().kind(), IoErrorKind::InvalidData);
    // rfind at position 0 checks only that the message starts with this prefix, so the limit it
    // reports is not fixed here.
    EXPECT_EQ(reader.error().display().rfind("SSTable block index keys exceed ", 0), 0u) << reader.error().display();
}

}  // namespace
}  // namespace quenda::structures::sstable

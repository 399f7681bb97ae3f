/*
 * Checks what AsyncStoreReader::open reads from a store file and when it refuses one. Open reads
 * the 32-byte footer at the end and checks magic before version. It optionally reads a
 * length-prefixed dictionary, then parses the block index from its start up to the footer.
 * Dictionary and index ranges are checked against the file size and the footer's start, and ends
 * past 64 bits are reported unwrapped. The tests also pin how many reads open makes, and that it
 * keeps the index, count and data region as written without comparing them.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "segment/store_reader.h"
#include "support/fixtures.h"
#include "support/memory_directory.h"
#include "support/segment_builder.h"

namespace quenda::segment {
namespace {

using namespace quenda::testing;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

Bytes join(std::initializer_list<Bytes> parts) {
    ByteBuilder b;
    for (const Bytes& p : parts) b.bytes(p);
    return b.build();
}

// Entry A covers documents 0-3 in bytes 0..100 and entry B documents 4-6 in bytes 100..150, seven
// documents in all.
const StoreIndexEntry kEntryA{0, 0, 100, 4};
const StoreIndexEntry kEntryB{4, 100, 50, 3};

void expect_error(const IoResult<std::shared_ptr<const AsyncStoreReader>>& got, IoErrorKind kind,
                  const std::string& text) {
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(io_error_kind_name(got.error().kind()), std::string(io_error_kind_name(kind)));
    EXPECT_EQ(got.error().display(), text);
}

TEST(StoreOpen, FailsOnEachDamagedFooterOrRegion) {
    const Bytes index = encode_store_index({kEntryA, kEntryB});  // 44 bytes
    const Bytes pad4 = ByteBuilder().u32(0xAAAAAAAA).build();
    // Files under 32 bytes cannot hold a footer. A file with both magic and version wrong reports
    // the magic. A zero footer leaves an empty index region, and any count claiming more entries
    // than the region holds runs out with UnexpectedEof. The dictionary's 4-byte length sits at
    // dict_offset with its bytes after it; at offset kMax - 3 the length field ends at 2^64,
    // printed as 18446744073709551616. When data_end or the dictionary's end passes the footer's
    // start, the index range starts after its end.
    struct Case {
        const char* name;
        Bytes file;
        IoErrorKind kind;
        std::string text;
    } cases[] = {
        {"empty file", {}, IoErrorKind::InvalidData, "Store too small"},
        {"31 bytes", Bytes(31, 0), IoErrorKind::InvalidData, "Store too small"},
        {"footer alone", encode_store_footer({}), IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
        {"wrong magic", join({index, encode_store_footer({.magic = 0x53544F53})}), IoErrorKind::InvalidData,
         "Invalid store magic"},
        {"magic in big-endian order", join({index, encode_store_footer({.magic = 0x524F5453})}),
         IoErrorKind::InvalidData, "Invalid store magic"},
        {"wrong magic and wrong version", join({index, encode_store_footer({.version = 1, .magic = 0})}),
         IoErrorKind::InvalidData, "Invalid store magic"},
        {"version 1", join({index, encode_store_footer({.version = 1})}), IoErrorKind::InvalidData,
         "Unsupported store version: 1"},
        {"version 3", join({index, encode_store_footer({.version = 3})}), IoErrorKind::InvalidData,
         "Unsupported store version: 3"},
        {"version 0xFFFFFFFF", join({index, encode_store_footer({.version = 0xFFFFFFFF})}), IoErrorKind::InvalidData,
         "Unsupported store version: 4294967295"},
        {"index region of 3 bytes", join({Bytes(3, 0), encode_store_footer({})}), IoErrorKind::UnexpectedEof,
         "failed to fill whole buffer"},
        {"count one above the entries",
         join({ByteBuilder().u32(3).build(), Bytes(index.begin() + 4, index.end()), encode_store_footer({})}),
         IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
        {"count 0xFFFFFFFF",
         join({ByteBuilder().u32(0xFFFFFFFF).build(), Bytes(index.begin() + 4, index.end()), encode_store_footer({})}),
         IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
        {"dictionary length past the file",
         join({pad4, encode_store_index({}), encode_store_footer({.dict_offset = 40, .has_dict = 1})}),
         IoErrorKind::InvalidInput, "Range 40..44 out of bounds (file size: 40)"},
        {"dictionary bytes past the file",
         join({pad4, ByteBuilder().u32(100).build(), encode_store_index({}),
               encode_store_footer({.dict_offset = 4, .has_dict = 1})}),
         IoErrorKind::InvalidInput, "Range 8..108 out of bounds (file size: 44)"},
        {"dictionary offset at the top of the range",
         join({pad4, encode_store_index({}), encode_store_footer({.dict_offset = kMax - 4, .has_dict = 1})}),
         IoErrorKind::InvalidInput, "Range 18446744073709551611..18446744073709551615 out of bounds (file size: 40)"},
        {"dictionary length field overflowing",
         join({pad4, encode_store_index({}), encode_store_footer({.dict_offset = kMax - 3, .has_dict = 1})}),
         IoErrorKind::InvalidInput, "Range 18446744073709551612..18446744073709551616 out of bounds (file size: 40)"},
        {"dictionary offset at the maximum",
         join({pad4, encode_store_index({}), encode_store_footer({.dict_offset = kMax, .has_dict = 1})}),
         IoErrorKind::InvalidInput, "Range 18446744073709551615..18446744073709551619 out of bounds (file size: 40)"},
        {"data end past the footer", join({index, encode_store_footer({.data_end = 45})}), IoErrorKind::InvalidInput,
         "Range 45..44 starts after its end"},
        {"data end at the maximum", join({index, encode_store_footer({.data_end = kMax})}), IoErrorKind::InvalidInput,
         "Range 18446744073709551615..44 starts after its end"},
        // 12 bytes before the footer; the dictionary claims [8, 16).
        {"dictionary running into the footer",
         join({pad4, ByteBuilder().u32(8).build(), pad4, encode_store_footer({.dict_offset = 4, .has_dict = 1})}),
         IoErrorKind::InvalidInput, "Range 16..12 starts after its end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = memory_file(c.file);
        expect_error(AsyncStoreReader::open(file.handle, 16), c.kind, c.text);
    }
}

// Every prefix shorter than the 44-byte index fails, including the empty one, whether the cut
// falls in the count or inside an entry. data_end 0 makes the whole prefix the index region.
TEST(StoreOpen, EveryCutOfTheIndexRegionFails) {
    const Bytes index = encode_store_index({kEntryA, kEntryB});
    for (size_t len = 0; len < index.size(); ++len) {
        SCOPED_TRACE("index cut to " + std::to_string(len));
        auto file = memory_file(join(
            {Bytes(index.begin(), index.begin() + static_cast<ptrdiff_t>(len)), encode_store_footer({.num_docs = 7})}));
        expect_error(AsyncStoreReader::open(file.handle, 16), IoErrorKind::UnexpectedEof,
                     "failed to fill whole buffer");
    }
}

// Offsets 0..600 hold the data region. Inside it, at 500, sits a dictionary
// of 10 bytes followed at 514 by a one-entry index; the two-entry index
// starts at data_end (600).
TEST(StoreOpen, DictionaryIsUsedOnlyWhenFlagAndOffsetAreBothSet) {
    const Bytes dict = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    ByteBuilder data;
    data.bytes(Bytes(500, 0xFF));                                      // blocks; read as an index they fail
    data.u32(10).bytes(dict);                                          // dictionary at 500
    data.bytes(encode_store_index({kEntryB}));                         // index at 514
    data.bytes(Bytes(600 - data.size(), 0xFF));                        // rest of the data region
    const Bytes two_entries = encode_store_index({kEntryA, kEntryB});  // index at data_end
    // The dictionary is used only when has_dict and dict_offset are both nonzero, and any nonzero
    // flag counts. When it is used, the index is read right after the dictionary, at 514, so only
    // entry B appears. Otherwise the index is read at data_end, 600, and both entries appear.
    struct Case {
        const char* name;
        uint32_t has_dict;
        uint64_t dict_offset;
        std::optional<Bytes> dictionary;
        std::vector<StoreIndexEntry> index;
        int reads;
    } cases[] = {
        {"flag and offset", 1, 500, dict, {kEntryB}, 4},
        {"offset without the flag", 0, 500, std::nullopt, {kEntryA, kEntryB}, 2},
        {"flag without the offset", 1, 0, std::nullopt, {kEntryA, kEntryB}, 2},
        {"neither", 0, 0, std::nullopt, {kEntryA, kEntryB}, 2},
        {"flag of any nonzero value", 0x80000000, 500, dict, {kEntryB}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = memory_file(
            join({data.build(), two_entries,
                  encode_store_footer(
                      {.data_end = 600, .dict_offset = c.dict_offset, .num_docs = 7, .has_dict = c.has_dict})}));
        auto got = AsyncStoreReader::open(file.handle, 16);
        ASSERT_TRUE(got.has_value()) << got.error().display();
        const AsyncStoreReader& store = **got;
        EXPECT_EQ(store.dictionary, c.dictionary);
        EXPECT_EQ(store.index, c.index);
        EXPECT_EQ(store.num_docs, 7u);
        // The data region is [0, data_end) in every case, even when the dictionary lies inside it.
        EXPECT_EQ(store.data.offset(), 0u);
        EXPECT_EQ(store.data.len(), 600u);
        // Footer, then dictionary length and bytes, then the index; no block.
        EXPECT_EQ(file.reads->load(), c.reads);
    }
}

TEST(StoreOpen, KeepsWhatTheFileSaysWithoutCrossChecking) {
    const Bytes index = encode_store_index({kEntryA, kEntryB});
    // Open accepts a zero count with any num_docs, trailing bytes after the last entry, a num_docs
    // unlike the entries' sum, and entries past a data_end of 0. An empty dictionary is kept as
    // present rather than absent.
    struct Case {
        const char* name;
        Bytes file;
        std::vector<StoreIndexEntry> index;
        uint32_t num_docs;
        uint64_t data_len;
        std::optional<Bytes> dictionary;
    } cases[] = {
        {"count 0", join({encode_store_index({}), encode_store_footer({.num_docs = 5})}), {}, 5, 0, std::nullopt},
        {"bytes after the last entry",
         join({index, Bytes(19, 0xEE), encode_store_footer({.num_docs = 7})}),
         {kEntryA, kEntryB},
         7,
         0,
         std::nullopt},
        {"num_docs unlike the entries' sum",
         join({index, encode_store_footer({.num_docs = 1000})}),
         {kEntryA, kEntryB},
         1000,
         0,
         std::nullopt},
        {"blocks past the data region",
         join({index, encode_store_footer({.num_docs = 7})}),
         {kEntryA, kEntryB},
         7,
         0,
         std::nullopt},
        {"empty dictionary",
         join({Bytes(3, 0), ByteBuilder().u32(0).build(), index,
               encode_store_footer({.data_end = 3, .dict_offset = 3, .num_docs = 7, .has_dict = 1})}),
         {kEntryA, kEntryB},
         7,
         3,
         Bytes{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = memory_file(c.file);
        auto got = AsyncStoreReader::open(file.handle, 16);
        ASSERT_TRUE(got.has_value()) << got.error().display();
        EXPECT_EQ((*got)->index, c.index);
        EXPECT_EQ((*got)->num_docs, c.num_docs);
        EXPECT_EQ((*got)->data.len(), c.data_len);
        EXPECT_EQ((*got)->dictionary, c.dictionary);
        (*got)->cache.inspect([](const StoreBlockCache& cache) {
            EXPECT_EQ(cache.size(), 0u);
            EXPECT_EQ(cache.max_blocks(), 16u);
        });
    }
}

// Fields near the top of the 64-bit range, in a file that claims that size.
TEST(StoreOpen, RangesNearTheTopOfALargeFileAreRefused) {
    // sparse_file lets the file claim kMax bytes while holding only the footer and the dictionary
    // length.
    const uint64_t size = kMax;
    const uint64_t footer_at = size - 32;
    // In the first case, length 0xFFFFFFFF at kMax - 0xFFFFFFFF puts the dictionary's end past
    // 2^64, and the message shows it unwrapped. In the second, 8 dictionary bytes start 4 before
    // the footer and end 4 inside it. The index region would then start at footer_at + 4, after
    // its end at footer_at.
    struct Case {
        const char* name;
        std::map<uint64_t, Bytes> regions;
        IoErrorKind kind;
        std::string text;
    } cases[] = {
        {"dictionary end past 64 bits",
         {{footer_at, encode_store_footer({.dict_offset = kMax - 0xFFFFFFFF, .has_dict = 1})},
          {kMax - 0xFFFFFFFF, ByteBuilder().u32(0xFFFFFFFF).build()}},  // dict_len
         IoErrorKind::InvalidInput,
         "Range 18446744069414584324..18446744073709551619 out of bounds (file size: 18446744073709551615)"},
        {"dictionary ending inside the footer",
         {{footer_at, encode_store_footer({.dict_offset = footer_at - 8, .has_dict = 1})},
          {footer_at - 8, ByteBuilder().u32(8).build()}},  // dict_len
         IoErrorKind::InvalidInput,
         "Range " + std::to_string(footer_at + 4) + ".." + std::to_string(footer_at) + " starts after its end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_error(AsyncStoreReader::open(sparse_file(size, c.regions), 16), c.kind, c.text);
    }
}

}  // namespace
}  // namespace quenda::segment

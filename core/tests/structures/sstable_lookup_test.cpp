/*
 * Tests lookups in a term dictionary reader. A fixture of three blocks of fruit keys over two
 * fields is built in memory, opened with a block cache of a chosen capacity, and queried. The
 * file's read counter is compared before and after each lookup, showing which lookups read a
 * block, which are served from the cache, and which are answered with no read at all (a bloom
 * filter negative, or a key before the first block). Other tests build readers over hand-made
 * index regions to check how a block range is picked from the sparse index, how bad block loads
 * fail, that concurrent lookups agree, and which debug lines a lookup writes.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "compression/zstd.h"
#include "log/log.h"
#include "structures/term_dictionary.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "support/memory_directory.h"
#include "support/segment_builder.h"

namespace quenda::structures::sstable {
namespace {

using quenda::testing::BlockEntry;
using quenda::testing::bloom_section;
using quenda::testing::ByteBuilder;
using quenda::testing::CapturingSink;
using quenda::testing::external_value;
using quenda::testing::inline_value;
using quenda::testing::memory_file;
using quenda::testing::term_key;
using quenda::testing::TermsFile;

// Decodes an encoded value into the TermInfo that get should return; the result is dereferenced
// unchecked, so it is only given encodings that decode.
TermInfo value_of(const Bytes& bytes) {
    ByteReader reader(bytes);
    return *TermInfo::read(reader);
}

// Block 0: field 0 apple, banana, cherry; block 1: field 0 date, fig, grape;
// block 2: field 1 kiwi, lemon. Sparse entries at blocks 0 and 2.
TermsFile fruit_file() {
    // Blocks are listed in key order and each block keeps its keys sorted, the layout the lookup's
    // searches rely on.
    TermsFile f;
    f.blocks = {
        {{term_key(0, "apple"), inline_value({{1, 2}})},
         {term_key(0, "banana"), external_value(0, 100, 40)},
         {term_key(0, "cherry"), inline_value({{3, 1}, {9, 4}})}},
        {{term_key(0, "date"), external_value(1, 200, 12)},
         {term_key(0, "fig"), inline_value({})},
         {term_key(0, "grape"), inline_value({{7, 7}})}},
        {{term_key(1, "kiwi"), external_value(2, 300, 64)}, {term_key(1, "lemon"), inline_value({{2, 1}})}},
    };
    // No sparse entry names block 1, so a key such as date gets the range [0, 1] and the lookup
    // has to pick block 1 within it, as the debug-lines test shows.
    f.sparse = {{term_key(0, "apple"), 0}, {term_key(1, "kiwi"), 2}};
    return f;
}

// Linear scan of the fixture's own entries; it is the ground truth for whether get must find a key
// and which value it must give.
std::optional<Bytes> stored_value(const TermsFile& f, const Bytes& key) {
    for (const auto& block : f.blocks)
        for (const auto& e : block)
            if (e.key == key) return e.value;
    return std::nullopt;
}

struct LookupCase {
    std::string name;
    uint32_t field;
    std::string term;
    int reads;  // block reads made by the lookup
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class LookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(LookupTest, FindsStoredKeysOnly) {
    const auto& c = GetParam();
    TermsFile f = fruit_file();
    auto file = memory_file(f.build());
    auto reader = AsyncSSTableReader::open(file.handle, 8);
    ASSERT_TRUE(reader) << reader.error().display();
    // Reads made while opening (footer, indexes) are taken out, so only the lookup's block reads
    // are counted.
    const int reads_at_open = *file.reads;

    Bytes key = term_key(c.field, c.term);
    auto got = (*reader)->get(key);
    ASSERT_TRUE(got) << got.error().display();
    auto stored = stored_value(f, key);
    // Presence must match both ways: a stored key must be found and an unstored one must come back
    // absent, not as an error.
    ASSERT_EQ(got->has_value(), stored.has_value());
    if (stored) {
        EXPECT_EQ(**got, value_of(*stored));
    }
    EXPECT_EQ(*file.reads - reads_at_open, c.reads);
}

// The name generator turns each case name into a test name, so names must stay unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Fruit, LookupTest,
    ::testing::Values(LookupCase{"FirstOfFirstBlock", 0, "apple", 1}, LookupCase{"MiddleOfBlock", 0, "banana", 1},
                      LookupCase{"LastOfBlock", 0, "cherry", 1}, LookupCase{"FirstOfSecondBlock", 0, "date", 1},
                      LookupCase{"NoInlinePostings", 0, "fig", 1},
                      LookupCase{"LastBeforeNextSparseEntry", 0, "grape", 1},
                      LookupCase{"FirstOfLastSparseEntry", 1, "kiwi", 1}, LookupCase{"LastOfFile", 1, "lemon", 1},
                      // Keys before the first block are answered without a read.
                      LookupCase{"EmptyTerm", 0, "", 0}, LookupCase{"BeforeFirstKey", 0, "aardvark", 0},
                      LookupCase{"PrefixOfFirstKey", 0, "appl", 0}, LookupCase{"ExtensionOfAKey", 0, "apples", 1},
                      LookupCase{"BetweenKeys", 0, "blueberry", 1}, LookupCase{"AfterLastKeyOfBlock", 0, "coconut", 1},
                      LookupCase{"AfterFieldBeforeNextSparseKey", 0, "zebra", 1},
                      LookupCase{"BeforeSparseKeyOfItsField", 1, "apple", 1}, LookupCase{"AfterLastKey", 1, "zzz", 1},
                      LookupCase{"LaterField", 9, "a", 1}),
    [](const auto& test) { return test.param.name; });

// Capacity 8 holds all three blocks, so each block is read at most once.
TEST(SSTableGet, SecondLookupInABlockIsServedFromTheCache) {
    auto file = memory_file(fruit_file().build());
    auto reader = *AsyncSSTableReader::open(file.handle, 8);
    const int at_open = *file.reads;

    ASSERT_TRUE(*reader->get(term_key(0, "banana")));
    ASSERT_TRUE(*reader->get(term_key(0, "cherry")));
    ASSERT_FALSE(*reader->get(term_key(0, "blueberry")));
    // banana, cherry and the absent blueberry all fall in block 0, so three lookups cost one read.
    EXPECT_EQ(*file.reads - at_open, 1);
    ASSERT_TRUE(*reader->get(term_key(0, "date")));
    EXPECT_EQ(*file.reads - at_open, 2);
    // Blocks 0 and 1 are cached; block 2 was never touched.
    reader->cache.inspect([](const BlockCache& c) { EXPECT_EQ(c.size(), 2u); });
}

// With room for one block: apple reads block 0, date reads block 1 and evicts it, apple reads
// block 0 again, and banana is a hit, giving 3 reads.
TEST(SSTableGet, SmallCacheReadsAgainAfterEviction) {
    auto file = memory_file(fruit_file().build());
    auto reader = *AsyncSSTableReader::open(file.handle, 1);
    const int at_open = *file.reads;
    for (const char* term : {"apple", "date", "apple", "banana"}) ASSERT_TRUE(*reader->get(term_key(0, term)));
    EXPECT_EQ(*file.reads - at_open, 3);
}

TEST(SSTableGet, BloomNegativeTouchesNeitherFileNorCache) {
    TermsFile f = fruit_file();
    f.blocks[0].insert(f.blocks[0].begin(), BlockEntry{term_key(0, "abc"), inline_value({{4, 4}})});
    // abc becomes the new first key of block 0, so the sparse key must follow or abc would sort
    // before the first block and be answered without a read.
    f.sparse[0].first = term_key(0, "abc");
    // Only the probes of field 0, term abc are set (1000 bits, 3 hashes).
    std::vector<uint64_t> words(16, 0);
    // These are the three probe positions the bloom filter test documents for field 0, term abc at
    // 1000 bits and 3 hashes, so abc passes and other keys almost surely do not.
    for (unsigned p : {115u, 39u, 963u}) words[p / 64] |= uint64_t{1} << (p % 64);
    f.bloom = bloom_section(1000, 3, words);

    auto file = memory_file(f.build());
    auto reader = *AsyncSSTableReader::open(file.handle, 8);
    // Precondition for the check below: date is stored but the filter rejects it.
    ASSERT_FALSE(reader->bloom->may_contain(term_key(0, "date")));
    const int at_open = *file.reads;

    auto abc = reader->get(term_key(0, "abc"));
    ASSERT_TRUE(abc && *abc);
    EXPECT_EQ(**abc, value_of(inline_value({{4, 4}})));
    ASSERT_TRUE(*reader->get(term_key(0, "abc")));
    // The second lookup of abc is served from the cache, so only one read is counted.
    EXPECT_EQ(*file.reads - at_open, 1);
    // The cache's order is snapshotted so the filtered lookup can be shown to leave it exactly as
    // it was.
    auto order = reader->cache.inspect([](const BlockCache& c) { return c.order(); });

    // Stored, but excluded by the filter.
    auto date = reader->get(term_key(0, "date"));
    ASSERT_TRUE(date);
    EXPECT_FALSE(*date);
    EXPECT_EQ(*file.reads - at_open, 1);
    // A bloom negative returns before any cache access, so neither the file nor the recency order
    // changes.
    EXPECT_EQ(reader->cache.inspect([](const BlockCache& c) { return c.order(); }), order);
}

TEST(SSTableGet, DecompressesWithTheFileDictionary) {
    TermsFile f = fruit_file();
    // Raw content holding the blocks themselves, so every frame refers to it.
    ByteBuilder dict;
    // The dictionary holds the encoded blocks themselves, so each compressed frame leans on it.
    for (const auto& block : f.blocks) dict.bytes(quenda::testing::encode_block(block));
    f.dictionary = dict.build();
    auto reader = AsyncSSTableReader::open(memory_file(f.build()).handle, 8);
    ASSERT_TRUE(reader) << reader.error().display();
    ASSERT_TRUE((*reader)->dictionary);
    const auto& first = (*reader)->block_index[0];
    auto frame = (*reader)->data.read_bytes_range({first.offset, first.offset + first.length});
    ASSERT_TRUE(frame);
    // Decompressing the stored frame without the dictionary must fail, which proves the successful
    // lookups below did use the file's dictionary.
    ASSERT_FALSE(compression::decompress(frame->as_slice())) << "the block does not need the dictionary";
    for (const char* term : {"apple", "cherry", "grape"}) {
        auto got = (*reader)->get(term_key(0, term));
        ASSERT_TRUE(got) << got.error().display();
        EXPECT_TRUE(*got) << term;
    }
}

TEST(SSTableGet, MalformedEntryBeforeTheKeyIsAnError) {
    TermsFile f = fruit_file();
    // Tag 7 is not a valid value tag, and banana sits between apple and cherry in block 0.
    f.blocks[0][1].value = {0x07};  // banana: tag 7
    auto reader = *AsyncSSTableReader::open(memory_file(f.build()).handle, 8);
    // Finding cherry means decoding banana's value before comparing further, so the scan stops
    // with banana's error rather than skipping it.
    auto got = reader->get(term_key(0, "cherry"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), IoErrorKind::InvalidData);
    EXPECT_EQ(got.error().display(), "Invalid TermInfo tag: 7");
    // The entry before it still decodes.
    EXPECT_TRUE(*reader->get(term_key(0, "apple")));
}

// A reader over an index built by hand; its data region is `data`.
std::shared_ptr<const AsyncSSTableReader> reader_over(const Bytes& data, IndexRegion index, size_t cache = 4) {
    // Builds the reader directly from an index region, skipping open, so no footer, bloom filter
    // or dictionary is read from the bytes.
    auto file = memory_file(data);
    LazyFileSlice slice(file.handle, 0, data.size());
    return std::make_shared<const AsyncSSTableReader>(std::move(slice), std::move(index), cache, std::nullopt,
                                                      std::nullopt, 0, 0);
}

std::vector<BlockIndexEntry> blocks(size_t n) {
    std::vector<BlockIndexEntry> out;
    // First keys a, c, e, ... at offset 0 with length 0: only the keys matter to range selection.
    for (size_t i = 0; i < n; ++i) out.push_back({term_key(0, std::string(1, static_cast<char>('a' + 2 * i))), 0, 0});
    return out;
}

TEST(SSTableGet, FindBlockRangeFollowsTheSparseIndex) {
    struct Case {
        std::string name;
        size_t num_blocks;
        std::vector<std::pair<std::string, uint32_t>> sparse;
        std::string key;
        std::pair<size_t, size_t> expected;
    } cases[] = {
        {"NoSparseEntries", 6, {}, "x", {0, 5}},
        {"NoBlocksAtAll", 0, {}, "x", {0, 0}},
        {"BeforeFirstSparseKey", 6, {{"b", 0}, {"d", 2}, {"f", 2}, {"h", 5}}, "a", {0, 1}},
        {"EqualFirstSparseKey", 6, {{"b", 0}, {"d", 2}, {"f", 2}, {"h", 5}}, "b", {0, 1}},
        {"BetweenSparseKeys", 6, {{"b", 0}, {"d", 2}, {"f", 2}, {"h", 5}}, "c", {0, 1}},
        // The next entry starts at the same block: the range is that block.
        {"NextEntrySameBlock", 6, {{"b", 0}, {"d", 2}, {"f", 2}, {"h", 5}}, "d", {2, 2}},
        {"ToNextEntry", 6, {{"b", 0}, {"d", 2}, {"f", 2}, {"h", 5}}, "g", {2, 4}},
        {"LastEntryToLastBlock", 6, {{"b", 0}, {"d", 2}, {"f", 2}, {"h", 5}}, "z", {5, 5}},
        {"NextEntryAtBlockZero", 6, {{"b", 0}, {"d", 0}}, "b", {0, 0}},
        {"EqualSparseKeysTakeTheLast", 6, {{"b", 1}, {"b", 3}, {"b", 4}}, "b", {4, 5}},
        {"EntryPastTheBlocks", 3, {{"b", 0}, {"d", 7}}, "e", {7, 7}},
        {"NextEntryPastTheBlocks", 3, {{"b", 0}, {"d", 9}}, "c", {0, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IndexRegion index;
        index.block_index = blocks(c.num_blocks);
        for (const auto& [k, idx] : c.sparse) index.sparse_index.push_back({term_key(0, k), idx});
        auto reader = reader_over({}, std::move(index));
        // Worked case ToNextEntry: the last sparse key not above g is f at block 2, the next entry
        // h starts at block 5, so the range is 2 through 4; when the next entry starts at or
        // before the current one, the range is just that block.
        EXPECT_EQ(reader->find_block_range(term_key(0, c.key)), c.expected);
    }
}

// Ranges that reach outside the block index: the lookup searches only the
// blocks that exist and gives absent when none of the range does.
TEST(SSTableGet, RangesOutsideTheBlockIndex) {
    {
        // No blocks and no sparse entries: the lookup answers absent instead of failing.
        auto reader = reader_over({}, IndexRegion{});
        auto got = reader->get(term_key(0, "a"));
        ASSERT_TRUE(got);
        EXPECT_FALSE(*got);
    }
    {
        IndexRegion index;
        index.sparse_index = {{term_key(0, "a"), 0}};
        // The sparse entry names block 0, but there are no blocks, so nothing is searched and the
        // answer is absent.
        auto got = reader_over({}, std::move(index))->get(term_key(0, "b"));
        ASSERT_TRUE(got);
        EXPECT_FALSE(*got);
    }
    TermsFile f = fruit_file();
    // kiwi's sparse entry points at block 7 while the file has only three blocks.
    f.sparse = {{term_key(0, "apple"), 0}, {term_key(0, "date"), 1}, {term_key(1, "kiwi"), 7}};
    auto file = memory_file(f.build());
    auto reader = *AsyncSSTableReader::open(file.handle, 8);
    const int at_open = *file.reads;
    auto kiwi = reader->get(term_key(1, "kiwi"));
    ASSERT_TRUE(kiwi);
    EXPECT_FALSE(*kiwi);
    // A range lying wholly past the block index gives absent without touching the file.
    EXPECT_EQ(*file.reads, at_open);
    // The range (1, 6) is cut to the blocks 1 and 2.
    EXPECT_EQ(reader->find_block_range(term_key(0, "fig")), (std::pair<size_t, size_t>{1, 6}));
    auto fig = reader->get(term_key(0, "fig"));
    ASSERT_TRUE(fig);
    EXPECT_TRUE(*fig);
}

TEST(SSTableLoadBlock, RefusesBadBlocksAndCachesNothing) {
    // Sixteen bytes that are not a zstd frame, so ranges inside them reach decompression and fail
    // there.
    const Bytes data = ByteBuilder().bytes("not a zstd frame").build();
    struct Case {
        std::string name;
        BlockIndexEntry entry;
        size_t index;
        IoErrorKind kind;
        std::string message;
    } cases[] = {
        {"NoSuchBlock",
         {term_key(0, "a"), 0, 4},
         1,
         IoErrorKind::InvalidInput,
         "Block index 1 out of range (1 blocks)"},
        {"PastTheDataRegion",
         {term_key(0, "a"), 10, 8},
         0,
         IoErrorKind::InvalidInput,
         "Range 10..18 out of bounds (slice len: 16)"},
        {"EndOverflows",
         {term_key(0, "a"), std::numeric_limits<uint64_t>::max(), 8},
         0,
         IoErrorKind::InvalidInput,
         "Range 18446744073709551615..18446744073709551623 out of bounds (slice len: 16)"},
        {"NotAFrame", {term_key(0, "a"), 0, 16}, 0, IoErrorKind::Other, "Unknown frame descriptor"},
        {"EmptyRange", {term_key(0, "a"), 4, 0}, 0, IoErrorKind::Other, "incomplete frame"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IndexRegion index;
        index.block_index = {c.entry};
        auto reader = reader_over(data, std::move(index));
        // Each failure is asked for twice and must come back the same, so a failed load leaves
        // nothing behind that a retry could hit.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto got = reader->load_block(c.index);
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().kind(), c.kind);
            EXPECT_EQ(got.error().display(), c.message);
        }
        // No failed load, whichever step failed, may put a block in the cache.
        reader->cache.inspect([](const BlockCache& cache) { EXPECT_EQ(cache.size(), 0u); });
    }
}

TEST(SSTableGetConcurrency, ConcurrentLookupsAgree) {
    TermsFile f = fruit_file();
    // Capacity 1 keeps the threads evicting each other's blocks, so lookups mix hits, misses and
    // reloads.
    auto reader = *AsyncSSTableReader::open(memory_file(f.build()).handle, 1);
    std::vector<Bytes> keys;
    for (const auto& block : f.blocks)
        for (const auto& e : block) keys.push_back(e.key);
    // One absent key makes the threads also check negative answers.
    keys.push_back(term_key(0, "blueberry"));

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                // Offsetting by t starts each thread on a different key, so they want different
                // blocks at the same time.
                const Bytes& key = keys[static_cast<size_t>(round + t) % keys.size()];
                auto got = reader->get(key);
                ASSERT_TRUE(got);
                auto stored = stored_value(f, key);
                ASSERT_EQ(got->has_value(), stored.has_value());
                if (stored) {
                    EXPECT_EQ(**got, value_of(*stored));
                }
            }
        });
    }
    for (auto& th : threads) th.join();
}

TEST(SSTableGet, WritesItsDebugLines) {
    TermsFile f = fruit_file();
    // A filter with every bit set lets each lookup pass the bloom check and reach the sparse
    // index.
    f.bloom = bloom_section(64, 1, {~uint64_t{0}});  // takes every key
    const Bytes file = f.build();
    TermsFile negative = fruit_file();
    negative.bloom = bloom_section(64, 1, {0});  // excludes every key

    auto reader = *AsyncSSTableReader::open(memory_file(file).handle, 8);
    auto excluding = *AsyncSSTableReader::open(memory_file(negative.build()).handle, 8);
    // The miss line reports the byte range of block 1, taken from the block index so the expected
    // text matches however the blocks compress.
    const uint64_t block1_start = reader->block_index[1].offset;
    const uint64_t block1_end = block1_start + reader->block_index[1].length;

    auto sink = std::make_shared<CapturingSink>();
    // Only lookups made while the sink is set are captured, at debug level.
    log::set_sink(sink, log::Level::Debug);
    ASSERT_TRUE(reader->get(term_key(0, "date")));
    ASSERT_TRUE(reader->get(term_key(0, "fig")));
    ASSERT_TRUE(reader->get(term_key(0, "aardvark")));
    ASSERT_TRUE(excluding->get(term_key(0, "date")));
    log::set_sink(nullptr);
    // Made after the sink is cleared, so it must add no line; the expected list ends with the
    // excluding reader's bloom line.
    ASSERT_TRUE(reader->get(term_key(0, "date")));

    const std::string target = "quenda_core::structures::sstable";
    auto debug = [&](std::string message) { return CapturingSink::Line{log::Level::Debug, target, message}; };
    // key_len is the term length plus 4 here: date gives 8, fig 7 and aardvark 12.
    const std::string called = "SSTable::get called, key_len=8, total_blocks=3, sparse_entries=2";
    const std::vector<CapturingSink::Line> expected{
        debug(called),
        debug("SSTable::get sparse_range=[0, 1]"),
        debug("SSTable::get loading block_idx=1"),
        debug("SSTable::load_block idx=1 CACHE MISS, reading bytes [" + std::to_string(block1_start) + "-" +
              std::to_string(block1_end) + "]"),
        debug("SSTable::get called, key_len=7, total_blocks=3, sparse_entries=2"),
        debug("SSTable::get sparse_range=[0, 1]"),
        debug("SSTable::get loading block_idx=1"),
        debug("SSTable::load_block idx=1 CACHE HIT"),
        debug("SSTable::get called, key_len=12, total_blocks=3, sparse_entries=2"),
        debug("SSTable::get sparse_range=[0, 1]"),
        debug("SSTable::get key not found (before first block)"),
        debug(called),
        debug("SSTable::get bloom filter negative"),
    };
    EXPECT_EQ(sink->taken(), expected);
}

// A sparse key below its block's first key: a key between the two is looked
// for in that block (and not found there), not answered as before the file.
TEST(SSTableGet, KeyBeforeTheFirstBlockOfItsRangeReadsThatBlock) {
    TermsFile f = fruit_file();
    // cz sits between cherry, the last key of block 0, and date, the first key of block 1.
    f.sparse = {{term_key(0, "apple"), 0}, {term_key(0, "cz"), 1}, {term_key(1, "kiwi"), 2}};
    auto file = memory_file(f.build());
    auto reader = *AsyncSSTableReader::open(file.handle, 8);
    const int at_open = *file.reads;

    auto sink = std::make_shared<CapturingSink>();
    log::set_sink(sink, log::Level::Debug);
    // czz sorts after cz and before date: the sparse entry sends it to block 1 though it is below
    // that block's first key.
    auto got = reader->get(term_key(0, "czz"));
    log::set_sink(nullptr);
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
    EXPECT_EQ(*file.reads - at_open, 1);
    const auto lines = sink->taken();
    // Four lines: the call, the range [1, 1], the block load, and the cache miss of that load.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].message, "SSTable::get sparse_range=[1, 1]");
    EXPECT_EQ(lines[2].message, "SSTable::get loading block_idx=1");
}

}  // namespace
}  // namespace quenda::structures::sstable

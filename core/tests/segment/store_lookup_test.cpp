/*
 * Exercises AsyncStoreReader::get_document_bytes on stores built in memory. It covers finding
 * documents across blocks, serving repeats from a bounded block cache, choosing an index entry,
 * walking a block's length prefixes, and reporting damaged or out-of-range blocks. OpenStore
 * counts reads of the memory file, so each test can check how many reads a lookup caused and
 * whether a block, keyed by its entry's first_doc, is cached. Ids at or past the footer's count
 * yield no document. Ids below it that no entry covers, and blocks that cannot be read or walked,
 * yield errors.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>

#include "segment/store_reader.h"
#include "support/fixtures.h"
#include "support/memory_directory.h"
#include "support/segment_builder.h"

namespace quenda::segment {
namespace {

using namespace quenda::testing;

std::string text_of(const OwnedBytes& bytes) {
    auto s = bytes.as_slice();
    return std::string(s.begin(), s.end());
}

std::vector<std::string> docs(uint32_t first, uint32_t count) {
    std::vector<std::string> out;
    for (uint32_t id = first; id < first + count; ++id) out.push_back(doc_text(id));
    return out;
}

struct OpenStore {
    MemoryFile file;
    std::shared_ptr<const AsyncStoreReader> store;

    // Builds and opens the layout. If open fails, the test is marked failed and store stays null,
    // which each test checks with ASSERT_TRUE before use.
    explicit OpenStore(const StoreFile& layout, size_t cache_blocks = 16) : file(memory_file(layout.build())) {
        auto opened = AsyncStoreReader::open(file.handle, cache_blocks);
        EXPECT_TRUE(opened.has_value()) << opened.error().display();
        if (opened) store = *opened;
    }

    // This counts every read of the backing file, including the reads open makes, so tests take a
    // baseline right after opening.
    int reads() const { return file.reads->load(); }
    bool cached(uint32_t first_doc) const {
        // Looks in the cache for the block whose entry starts at first_doc, without a lookup that
        // would load it.
        return store->cache.inspect([&](const StoreBlockCache& c) { return c.contains(first_doc); });
    }
};

void expect_error(const IoResult<std::optional<OwnedBytes>>& got, IoErrorKind kind, const std::string& text) {
    ASSERT_FALSE(got.has_value());
    // Comparing kind names makes a mismatch print readable kinds.
    EXPECT_EQ(io_error_kind_name(got.error().kind()), std::string(io_error_kind_name(kind)));
    EXPECT_EQ(got.error().display(), text);
}

void expect_doc(const IoResult<std::optional<OwnedBytes>>& got, const std::string& text) {
    ASSERT_TRUE(got.has_value()) << got.error().display();
    // The outer result carries any error; the inner optional is empty when the id is at or past
    // the document count.
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ(text_of(**got), text);
}

void expect_none(const IoResult<std::optional<OwnedBytes>>& got) {
    ASSERT_TRUE(got.has_value()) << got.error().display();
    EXPECT_FALSE(got->has_value());
}

// Three blocks: documents 0-3, 4-6 and 7-9, with and without a dictionary.
class StoreLookup : public ::testing::TestWithParam<bool> {
protected:
    StoreFile layout() const {
        StoreFile f;
        // The parameter decides whether blocks are compressed against the sample dictionary, which
        // open must then load.
        if (GetParam()) f.dictionary = sample_dictionary();
        f.add_block(docs(0, 4)).add_block(docs(4, 3)).add_block(docs(7, 3));
        return f;
    }
};

INSTANTIATE_TEST_SUITE_P(Store, StoreLookup, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& param) {
    return param.param ? "with_dictionary" : "plain";
});

TEST_P(StoreLookup, FindsEveryDocumentAndNothingPastTheCount) {
    OpenStore s(layout());
    ASSERT_TRUE(s.store);
    EXPECT_EQ(s.store->dictionary.has_value(), GetParam());
    for (uint32_t id = 0; id < 10; ++id) {
        SCOPED_TRACE("document " + std::to_string(id));
        expect_doc(s.store->get_document_bytes(id), doc_text(id));
    }
    // Ids from 10 up lie past the footer's count of 10, so each gives no document rather than an
    // error, even at the 32-bit maximum.
    for (uint32_t id : {10u, 11u, std::numeric_limits<uint32_t>::max()}) {
        SCOPED_TRACE("document " + std::to_string(id));
        expect_none(s.store->get_document_bytes(id));
    }
}

TEST_P(StoreLookup, ReadsEachBlockOnceThenServesItFromTheCache) {
    OpenStore s(layout());
    ASSERT_TRUE(s.store);
    const int after_open = s.reads();
    // new_reads is 1 the first time a block is touched and 0 while it stays cached; a 16-block
    // cache never evicts three blocks.
    struct Step {
        uint32_t id;
        int new_reads;
    } steps[] = {
        {5, 1},          // middle of block 4-6
        {4, 0},          // first of the same block, cached
        {6, 0}, {0, 1},  // first of block 0-3
        {9, 1},          // last of block 7-9
        {3, 0}, {7, 0}, {5, 0},
    };
    int expected = after_open;
    for (const Step& step : steps) {
        SCOPED_TRACE("document " + std::to_string(step.id));
        expect_doc(s.store->get_document_bytes(step.id), doc_text(step.id));
        expected += step.new_reads;
        EXPECT_EQ(s.reads(), expected);
    }
    // Blocks are cached under their entries' first_doc: 0, 4 and 7.
    EXPECT_TRUE(s.cached(0) && s.cached(4) && s.cached(7));
}

TEST(StoreLookupCache, BlocksEvictedFromASmallCacheAreReadAgain) {
    StoreFile f;
    f.add_block(docs(0, 2)).add_block(docs(2, 2));
    // With room for one block, lookups alternating between blocks 0-1 and 2-3 evict each other, so
    // all four lookups read the file.
    OpenStore s(f, 1);
    ASSERT_TRUE(s.store);
    const int after_open = s.reads();
    for (uint32_t id : {0u, 2u, 1u, 3u}) expect_doc(s.store->get_document_bytes(id), doc_text(id));
    EXPECT_EQ(s.reads(), after_open + 4);
    EXPECT_TRUE(s.cached(2));
    EXPECT_FALSE(s.cached(0));
}

TEST(StoreLookupCache, DocumentOutlivesItsEvictedBlock) {
    StoreFile f;
    f.add_block(docs(0, 2)).add_block(docs(2, 2));
    OpenStore s(f, 1);
    ASSERT_TRUE(s.store);
    auto first = s.store->get_document_bytes(1);
    expect_doc(s.store->get_document_bytes(3), doc_text(3));
    // The bytes got for document 1 stay readable after block 0 has been evicted, so a result does
    // not depend on its block staying cached.
    ASSERT_FALSE(s.cached(0));
    expect_doc(first, doc_text(1));
}

TEST(StoreLookupIndex, HalvingSearchSettlesOnTheEntryAsWritten) {
    auto entries = [](std::initializer_list<uint32_t> firsts) {
        std::vector<StoreIndexEntry> out;
        for (uint32_t f : firsts) out.push_back({f, 0, 0, 0});
        return out;
    };
    // The expected results follow a halving search that assumes ascending first_doc. With sorted
    // entries it picks the last entry whose first_doc is at most the id, or entry 0 when the id
    // precedes them all. With unsorted entries it picks whatever the halving reaches: in {0, 20,
    // 10} with id 15, the middle 20 exceeds 15, so the search stays left and returns 0.
    struct Case {
        std::vector<StoreIndexEntry> index;
        uint32_t doc;
        size_t expected;
    } cases[] = {
        {entries({0}), 0, 0},
        {entries({5}), 2, 0},  // before the only entry: still that entry
        {entries({0, 10}), 9, 0},
        {entries({0, 10}), 10, 1},
        {entries({0, 10, 20}), 25, 2},
        {entries({0, 10, 20, 30, 40}), 39, 3},
        {entries({0, 10, 10, 20}), 10, 2},  // equal first_docs: the later one
        {entries({0, 20, 10}), 15, 0},      // out of order: 20 hides 10
        {entries({0, 20, 10}), 25, 2},
        {entries({30, 20, 10, 0}), 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("document " + std::to_string(c.doc));
        EXPECT_EQ(search_store_index(c.index, c.doc), c.expected);
    }
}

// The chosen entry counts only if the id lies in [first_doc, first_doc + num_docs). Otherwise, for
// an id below the footer count, the lookup fails with InvalidData.
TEST(StoreLookupIndex, IdsNoEntryCoversAreNotFound) {
    constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
    // Block 0 holds document 0's text, block 1 document 100's; the entries
    // below point at one or the other.
    const Bytes blocks[] = {compress(store_block({doc_text(0)})), compress(store_block({doc_text(100)}))};
    struct Entry {
        uint32_t first_doc;
        uint32_t num_docs;
        int block;
    };
    // In the wrap case, first_doc kMax - 15 plus 32 documents overflows 32 bits, and id kMax - 10
    // is not found. In the out-of-order case the search settles on entry {0, 10}, which does not
    // cover 15, so entry {10, 10} is never tried. An empty index with a count of 3 makes id 0 an
    // error.
    struct Case {
        const char* name;
        std::vector<Entry> index;
        uint32_t num_docs;  // the footer's
        uint32_t id;
        std::optional<uint32_t> found;  // the document whose text comes back; none: not found
    } cases[] = {
        {"empty index", {}, 3, 0, std::nullopt},
        {"before the first entry", {{5, 10, 0}}, 20, 2, std::nullopt},
        {"past the entry's documents", {{0, 10, 0}, {10, 10, 1}}, 30, 25, std::nullopt},
        {"first of the second entry", {{0, 10, 0}, {10, 10, 1}}, 30, 10, 100},
        {"entry with no documents", {{0, 0, 0}}, 5, 0, std::nullopt},
        {"end that wraps in 32 bits", {{kMax - 15, 32, 0}}, kMax, kMax - 10, std::nullopt},
        {"out-of-order index hiding an entry", {{0, 10, 0}, {20, 10, 0}, {10, 10, 1}}, 30, 15, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFile f;
        f.blocks = {blocks[0], blocks[1]};
        for (const Entry& e : c.index) {
            // Blocks sit back to back, so block 1 starts where block 0 ends.
            const uint64_t offset = e.block == 0 ? 0 : blocks[0].size();
            f.index.push_back({e.first_doc, offset, static_cast<uint32_t>(blocks[e.block].size()), e.num_docs});
        }
        f.num_docs = c.num_docs;
        OpenStore s(f);
        ASSERT_TRUE(s.store);
        const int after_open = s.reads();
        auto got = s.store->get_document_bytes(c.id);
        if (c.found) {
            expect_doc(got, doc_text(*c.found));
        } else {
            expect_error(got, IoErrorKind::InvalidData, "Doc not found in index");
            // Not-found is decided from the index alone, so no block is read.
            EXPECT_EQ(s.reads(), after_open);
        }
    }
}

TEST(StoreLookupIndex, CountIsCheckedBeforeTheIndex) {
    StoreFile f;
    f.num_docs = 3;
    OpenStore s(f);
    ASSERT_TRUE(s.store);
    // With num_docs 3 and no entries, id 3 is past the count and yields no document, while id 2
    // passes the count check and fails at the index.
    expect_none(s.store->get_document_bytes(3));
    expect_error(s.store->get_document_bytes(2), IoErrorKind::InvalidData, "Doc not found in index");
}

// One block whose plain bytes are given, its entry claiming `count` documents.
TEST(StoreLookupBlock, WalksLengthPrefixes) {
    const std::string a = doc_text(0), b = doc_text(1), c = doc_text(2), d = doc_text(3);
    auto prefixed = [](const std::string& doc) { return store_block({doc}); };
    const Bytes four = store_block({a, b, c, d});
    // Running out of bytes while reading a prefix or body gives UnexpectedEof. A length that
    // reaches past the block's end gives InvalidData, whether for the target or for a document
    // skipped before it. Prefixes after the target are never read, and a zero length gives an
    // empty document.
    struct Case {
        const char* name;
        Bytes plain;
        uint32_t count;
        uint32_t id;
        std::optional<std::string> doc;  // else the error below
        IoErrorKind kind;
        std::string text;
    } cases[] = {
        {"fifth of four present", four, 10, 4, std::nullopt, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
        {"seventh of four present", four, 10, 6, std::nullopt, IoErrorKind::UnexpectedEof,
         "failed to fill whole buffer"},
        {"last present", four, 10, 3, d, {}, ""},
        {"length prefix cut to 3 bytes", ByteBuilder().bytes(four).raw({1, 0, 0}).build(), 10, 4, std::nullopt,
         IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
        {"overrunning target", ByteBuilder().bytes(prefixed(a)).u32(1000).bytes(b).build(), 3, 1, std::nullopt,
         IoErrorKind::InvalidData, "Invalid doc length"},
        {"overrunning skipped document", ByteBuilder().bytes(prefixed(a)).u32(1000).bytes(b).bytes(prefixed(c)).build(),
         3, 2, std::nullopt, IoErrorKind::InvalidData, "Invalid doc length"},
        {"length 0xFFFFFFFF", ByteBuilder().u32(0xFFFFFFFF).bytes(a).build(), 1, 0, std::nullopt,
         IoErrorKind::InvalidData, "Invalid doc length"},
        {"length one past the end", ByteBuilder().u32(static_cast<uint32_t>(a.size() + 1)).bytes(a).build(), 1, 0,
         std::nullopt, IoErrorKind::InvalidData, "Invalid doc length"},
        {"length exactly to the end", prefixed(a), 1, 0, a, {}, ""},
        {"bad bytes after the target are not looked at",
         ByteBuilder().bytes(prefixed(a)).u32(1000).build(),
         3,
         0,
         a,
         {},
         ""},
        {"empty document", ByteBuilder().u32(0).bytes(prefixed(b)).build(), 2, 0, "", {}, ""},
        {"after an empty document", ByteBuilder().u32(0).bytes(prefixed(b)).build(), 2, 1, b, {}, ""},
        {"empty block", {}, 1, 0, std::nullopt, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        StoreFile f;
        // add_plain_block compresses the bytes as given, so the block may hold malformed prefixes
        // while its entry claims cs.count documents.
        f.add_plain_block(cs.plain, cs.count);
        OpenStore s(f);
        ASSERT_TRUE(s.store);
        const int after_open = s.reads();
        auto got = s.store->get_document_bytes(cs.id);
        if (cs.doc) {
            expect_doc(got, *cs.doc);
        } else {
            expect_error(got, cs.kind, cs.text);
        }
        // Whatever the walk found, the block stays cached: a second lookup
        // reads nothing.
        EXPECT_TRUE(s.cached(0));
        auto again = s.store->get_document_bytes(cs.id);
        EXPECT_EQ(again.has_value(), got.has_value());
        EXPECT_EQ(s.reads(), after_open + 1);
    }
}

TEST(StoreLookupBlock, FailedReadOrDecompressionLeavesTheCacheEmpty) {
    const Bytes good = compress(store_block(docs(0, 2)));
    const uint32_t good_len = static_cast<uint32_t>(good.size());
    const uint64_t kTop = std::numeric_limits<uint64_t>::max();
    // reads is 1 when the frame is fetched and then fails to decompress, and 0 when the block's
    // range is refused before any read. With offset kTop - 4 and length 10, the message shows the
    // end 18446744073709551621, above 2^64, so the end is not wrapped before the bounds check. A
    // cut frame fails with kind Other in a plain store but UnexpectedEof with a dictionary, with
    // the same text.
    struct Case {
        const char* name;
        Bytes data;             // the data region
        StoreIndexEntry entry;  // first_doc 0, two documents
        bool dictionary;        // an empty one, which decodes plain frames
        int reads;              // file reads per attempt
        IoErrorKind kind;
        std::string text;
    } cases[] = {
        {"not a frame", Bytes(20, 0x11), {0, 0, 20, 2}, false, 1, IoErrorKind::Other, "Unknown frame descriptor"},
        {"frame cut short", good, {0, 0, good_len - 3, 2}, false, 1, IoErrorKind::Other, "incomplete frame"},
        {"frame cut short, dictionary store",
         good,
         {0, 0, good_len - 3, 2},
         true,
         1,
         IoErrorKind::UnexpectedEof,
         "incomplete frame"},
        {"block past the data region",
         good,
         {0, 4, good_len, 2},
         false,
         0,
         IoErrorKind::InvalidInput,
         "Range 4.." + std::to_string(good_len + 4) + " out of bounds (slice len: " + std::to_string(good_len) + ")"},
        {"block end past 64 bits",
         good,
         {0, kTop - 4, 10, 2},
         false,
         0,
         IoErrorKind::InvalidInput,
         "Range 18446744073709551611..18446744073709551621 out of bounds (slice len: " + std::to_string(good_len) +
             ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFile f;
        // This is a present but empty dictionary; build() sets has_dict for it.
        if (c.dictionary) f.dictionary = Bytes{};
        f.blocks = {c.data};
        f.index = {c.entry};
        f.num_docs = 2;
        OpenStore s(f);
        ASSERT_TRUE(s.store);
        ASSERT_EQ(s.store->dictionary.has_value(), c.dictionary);
        const int after_open = s.reads();
        expect_error(s.store->get_document_bytes(1), c.kind, c.text);
        EXPECT_FALSE(s.cached(0));
        // Nothing was remembered: the next lookup tries again.
        expect_error(s.store->get_document_bytes(0), c.kind, c.text);
        // Both attempts repeat the same reads, so the total is twice the per-attempt count.
        EXPECT_EQ(s.reads(), after_open + 2 * c.reads);
    }
}

TEST(StoreLookupBlock, BlockInsideTheDataRegionButPastTheFileGivesTheFileSizeMessage) {
    // The footer claims data_end 1000, though the file is far smaller, and open still succeeds.
    // Block 60..70 lies inside that claimed region, so it is refused only at the file's bounds,
    // with the file size in the message.
    const Bytes layout =
        ByteBuilder()
            .bytes(Bytes(4, 0))                           // data: 4 bytes in the file
            .u32(0)                                       // dictionary at 4: dict_len 0
            .bytes(encode_store_index({{0, 60, 10, 1}}))  // index at 8: a block at 60..70
            .bytes(encode_store_footer({.data_end = 1000, .dict_offset = 4, .num_docs = 1, .has_dict = 1}))
            .build();
    auto file = memory_file(layout);
    auto opened = AsyncStoreReader::open(file.handle, 4);
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    expect_error((*opened)->get_document_bytes(0), IoErrorKind::InvalidInput,
                 "Range 60..70 out of bounds (file size: " + std::to_string(layout.size()) + ")");
}

TEST(StoreLookupConcurrency, ParallelLookupsAgree) {
    StoreFile f;
    f.dictionary = sample_dictionary();
    for (uint32_t first = 0; first < 40; first += 4) f.add_block(docs(first, 4));
    OpenStore s(f, 3);  // small enough to evict while threads race
    ASSERT_TRUE(s.store);
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                for (uint32_t id = 0; id < 40; ++id) {
                    // Because 7 and 40 share no factor, id * 7 mod 40 visits every id once per
                    // round; the thread and round terms only shift the start (thread 1, round 0,
                    // id 0 gives 13). Ten blocks against a three-block cache keep evicting.
                    uint32_t target = (id * 7 + static_cast<uint32_t>(t) * 13 + static_cast<uint32_t>(round)) % 40;
                    auto got = s.store->get_document_bytes(target);
                    // A mismatch is any error, missing document or wrong text.
                    if (!got || !*got || text_of(**got) != doc_text(target)) ++mismatches;
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace quenda::segment

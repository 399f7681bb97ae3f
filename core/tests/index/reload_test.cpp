/*
 * Tests Index::reload, which rereads segments.json and replaces the index's segment readers. A
 * snapshot taken earlier keeps serving after the swap. The fixture writes a schema and two
 * segments, segment 1 with two documents and segment 2 with three, but lists only segment 1 before
 * opening. The tests check that readers are reopened with empty block caches, that document ids
 * are offset by the earlier segments' counts, and that a failed reload keeps the old readers. They
 * also check that threads reading during reloads see either the one-segment or the two-segment
 * state, never a mix.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "directories/fs_directory.h"
#include "index/index.h"
#include "index/index_config.h"
#include "segment/segment_id.h"
#include "support/fixtures.h"
#include "support/segment_builder.h"

namespace quenda::index {
namespace {

using quenda::testing::TempDir;

// Segment `id` of `num_docs` documents; document i reads "document i" in
// field 0 and holds i in field 1.
void write_segment(const TempDir& dir, uint64_t id, uint32_t num_docs) {
    std::vector<quenda::testing::SegmentDoc> docs;
    // Document i gets the two text parts "document" and i plus the number i, so title_of can tell
    // documents apart by position.
    for (uint32_t i = 0; i < num_docs; ++i) docs.push_back({{"document", std::to_string(i)}, i});
    quenda::testing::write_segment(dir.path(), id, quenda::testing::build_segment(id, docs));
}

// Builds the JSON list the index reads. For {1, 2} it yields two quoted hex ids separated by one
// comma; the comma goes in only once out holds more than "[".
std::string list_of(std::initializer_list<uint64_t> ids) {
    std::string out = "[";
    for (uint64_t id : ids) out += (out.size() > 1 ? ",\"" : "\"") + segment::SegmentId{id}.to_hex() + "\"";
    return out + "]";
}

// The text of a fetched document's field 0, or "none".
std::string title_of(const EngineResult<std::optional<dsl::Document>>& got) {
    if (!got.has_value()) return "error: " + got.error().display();
    if (!got->has_value()) return "none";
    // std::get throws std::bad_variant_access if field 0 does not hold a string.
    return std::get<std::string>((*got)->field_values.at(0).second);
}

// Reads the number of blocks held in the reader's store cache through inspect.
size_t cached_blocks(const segment::AsyncSegmentReader& reader) {
    return reader.store->cache.inspect([](const auto& cache) { return cache.size(); });
}

size_t cache_capacity(const segment::AsyncSegmentReader& reader) {
    return reader.store->cache.inspect([](const auto& cache) { return cache.max_blocks(); });
}

class IndexReload : public ::testing::Test {
protected:
    // Segment 2 is written but left out of segments.json, so tests can bring it in later just by
    // rewriting the list.
    void SetUp() override {
        dir.write("schema.json", quenda::testing::kBodyTagSchema);
        write_segment(dir, 1, 2);
        write_segment(dir, 2, 3);
        dir.write("segments.json", list_of({1}));
        auto opened = Index::open(std::make_shared<const FsDirectory>(dir.path()), IndexConfig::default_config());
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        index = *opened;
    }

    TempDir dir;
    std::shared_ptr<Index> index;
};

TEST_F(IndexReload, SnapshotOutlivesTheReload) {
    // The snapshot copies the reader list and shares its readers, so it keeps them alive after
    // reload drops them.
    SegmentReaders snapshot = index->segment_readers();
    dir.remove("segments.json");
    // With segments.json removed, reload succeeds and leaves no segments.
    ASSERT_TRUE(index->reload().has_value());
    EXPECT_TRUE(index->segment_readers().empty());
    EXPECT_EQ(index->num_docs(), 0u);
    // A document id beyond every segment gives an empty optional, not an error.
    EXPECT_EQ(title_of(index->doc(0)), "none");
    // The dropped reader still serves whoever holds it.
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(title_of(snapshot[0]->doc(1)), "document 1");
}

TEST_F(IndexReload, ReopensEveryReaderWithColdCaches) {
    // Fetching document 0 loads one block into segment 1's cache, which the checks below rely on.
    EXPECT_EQ(title_of(index->doc(0)), "document 0");
    SegmentReaders before = index->segment_readers();
    EXPECT_EQ(cached_blocks(*before[0]), 1u);

    dir.write("segments.json", list_of({1, 2}));
    ASSERT_TRUE(index->reload().has_value());
    SegmentReaders after = index->segment_readers();
    ASSERT_EQ(after.size(), 2u);
    // Even the unchanged segment 1 gets a new reader object, which is why its cache starts cold.
    EXPECT_NE(after[0].get(), before[0].get());
    EXPECT_EQ(after[0]->doc_id_offset, 0u);
    EXPECT_EQ(after[1]->doc_id_offset, 2u);
    for (const auto& reader : after) {
        EXPECT_EQ(cached_blocks(*reader), 0u);
        EXPECT_EQ(cache_capacity(*reader), 256u);
    }
    // The old reader's cache is untouched by the reload.
    EXPECT_EQ(cached_blocks(*before[0]), 1u);
    EXPECT_EQ(title_of(index->doc(4)), "document 2");
}

TEST_F(IndexReload, FailureKeepsTheSameReaders) {
    SegmentReaders before = index->segment_readers();
    struct Case {
        const char* list;
        Error::Kind kind;
        std::string text;
    };
    // Truncated JSON gives a SerializationError, a non-hex id gives IndexCorruption, and a listed
    // but absent segment 3 gives an IoError. The serialization message is not compared.
    const Case cases[] = {
        {"[\"1\"", Error::Kind::SerializationError, ""},
        {"[\"zz\"]", Error::Kind::IndexCorruption, "Index corruption: Invalid segment ID: zz"},
        {"[\"1\",\"3\"]", Error::Kind::IoError, "IO error: No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        dir.write("segments.json", c.list);
        auto reloaded = index->reload();
        ASSERT_FALSE(reloaded.has_value());
        EXPECT_EQ(reloaded.error().kind(), c.kind);
        if (!c.text.empty()) {
            EXPECT_EQ(reloaded.error().display(), c.text);
        }
        SegmentReaders now = index->segment_readers();
        ASSERT_EQ(now.size(), 1u);
        // After each failure, the very same reader object is still installed.
        EXPECT_EQ(now[0].get(), before[0].get());
    }
}

// The same index, read from two threads while this one reloads it.
class IndexReloadConcurrency : public IndexReload {};

// Reader threads count mismatches in an atomic instead of asserting, so the check is made once, on
// this thread, after they join.
TEST_F(IndexReloadConcurrency, LookupsDuringReloadsSeeOneListOrTheOther) {
    std::atomic<bool> done{false};
    std::atomic<int> faults{0};
    auto reader = [&] {
        while (!done.load()) {
            uint32_t count = index->num_docs();
            // A count of 2 means segment 1 only, and 5 means segments 1 and 2. Any other value
            // would mix the two lists.
            if (count != 2 && count != 5) faults.fetch_add(1);
            // Document 1 lies in segment 1, which both lists contain, so it must never change.
            if (title_of(index->doc(1)) != "document 1") faults.fetch_add(1);
            std::string fifth = title_of(index->doc(4));
            if (fifth != "none" && fifth != "document 2") faults.fetch_add(1);
            size_t segments = index->segment_readers().size();
            if (segments != 1 && segments != 2) faults.fetch_add(1);
        }
    };
    std::thread a(reader), b(reader);
    for (int i = 0; i < 20; ++i) {
        // The lists alternate, starting with both segments. Twenty reloads end on the one-segment
        // list.
        dir.write("segments.json", i % 2 == 0 ? list_of({1, 2}) : list_of({1}));
        auto reloaded = index->reload();
        EXPECT_TRUE(reloaded.has_value()) << reloaded.error().display();
    }
    done.store(true);
    a.join();
    b.join();
    EXPECT_EQ(faults.load(), 0);
}

}  // namespace
}  // namespace quenda::index

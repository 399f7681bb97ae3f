// Searches, document fetches and counts on many threads while another thread
// reloads the index in a loop, appending segments to "segments.json" and
// removing them from it (rewritten whole and renamed into place, as a writer
// does) between reloads. Every answer must be the answer of one of the
// segment lists that were current while it ran, and readers taken before a
// reload must keep working after it. scripts/test also runs this under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "directories/fs_directory.h"
#include "index/index.h"
#include "query/boolean.h"
#include "query/search.h"
#include "query/term.h"
#include "runtime/runtime.h"
#include "support/fixtures.h"
#include "support/segment_builder.h"

namespace quenda {
namespace {

using testing::SegmentDoc;

constexpr uint32_t kSegmentSizes[] = {40, 75, 20, 130, 55, 90};  // segments 1 to 6

// The lists the reloader cycles through: growing at the end, shrinking at the
// front, empty. Their document counts all differ.
const std::vector<std::vector<uint32_t>> kLists{
    {1, 2, 3}, {1, 2, 3, 4}, {2, 3, 4}, {2, 3, 4, 5, 6}, {4, 5, 6}, {5, 6, 1}, {}, {3}, {3, 6},
};

constexpr uint32_t kProbeIds[] = {0, 19, 20, 39, 40, 100, 134, 135, 200, 369, 370, 1000};
constexpr int kReloads = 60;
constexpr int kWorkers = 6;

uint64_t tag_of(uint32_t segment, uint32_t local) { return uint64_t{segment} * 100000 + local; }

// Skewed term choice: "alpha" is in most documents (lists of several
// blocks), "kappa" in few (inline lists).
std::vector<SegmentDoc> make_docs(uint32_t segment, uint32_t count) {
    static const char* const vocabulary[] = {"alpha", "beta", "gamma", "delta", "epsilon",
                                             "zeta",  "eta",  "theta", "iota",  "kappa"};
    std::vector<SegmentDoc> docs;
    for (uint32_t d = 0; d < count; ++d) {
        SegmentDoc doc;
        doc.tag = tag_of(segment, d);
        for (uint32_t t = 0; t < 10; ++t) {
            const uint32_t roll = (segment * 7919 + d * 131 + t * 977) % 23;
            if (roll < 20 - 2 * t) doc.body.emplace_back(vocabulary[t]);
            if (roll < 3) doc.body.emplace_back(vocabulary[t]);  // a second occurrence
        }
        docs.push_back(std::move(doc));
    }
    return docs;
}

void write_list(const testing::TempDir& dir, const std::vector<uint32_t>& ids) {
    std::string text = "[";
    for (uint32_t id : ids) text += (text.size() > 1 ? ",\"" : "\"") + testing::segment_hex(id) + "\"";
    text += "]";
    const std::string tmp = dir.file("segments.json.tmp");
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << text;
    }
    std::filesystem::rename(tmp, dir.file("segments.json"));
}

std::unique_ptr<query::Query> term(const char* text) {
    return std::make_unique<query::TermQuery>(query::TermQuery::text(0, text));
}

struct Search {
    std::unique_ptr<query::Query> query;
    uint64_t limit;
};

std::vector<Search> make_searches() {
    std::vector<Search> s;
    s.push_back({term("alpha"), 10});
    s.push_back({term("Kappa"), 50});
    s.push_back({term("theta"), 1000});
    s.push_back(
        {std::make_unique<query::BooleanQuery>(query::BooleanQuery().must(term("alpha")).must_not(term("beta"))), 20});
    s.push_back(
        {std::make_unique<query::BooleanQuery>(query::BooleanQuery().should(term("gamma")).should(term("iota"))), 15});
    s.push_back({std::make_unique<query::BooleanQuery>(
                     query::BooleanQuery().must(term("beta")).should(term("epsilon")).must_not(term("zeta"))),
                 40});
    return s;
}

std::optional<uint64_t> fetch_tag(const index::Index& index, uint32_t id, std::string& error) {
    auto doc = index.doc(id);
    if (!doc) {
        error = doc.error().display();
        return std::nullopt;
    }
    if (!*doc) return std::nullopt;
    for (const auto& [field, value] : (*doc)->field_values)
        if (field == 1 && std::holds_alternative<uint64_t>(value)) return std::get<uint64_t>(value);
    error = "document without a tag";
    return std::nullopt;
}

// What one segment list answers.
struct Answers {
    std::vector<std::vector<query::ScoredDoc>> searches;
    uint32_t num_docs = 0;
    size_t num_segments = 0;
    std::vector<std::optional<uint64_t>> tags;  // per probe id
};

Answers answers_of(const index::Index& index, const std::vector<Search>& searches) {
    Answers a;
    for (const auto& s : searches) {
        auto hits = query::search_index(index, *s.query, s.limit);
        EXPECT_TRUE(hits) << hits.error().display();
        a.searches.push_back(hits ? *hits : std::vector<query::ScoredDoc>{});
    }
    a.num_docs = index.num_docs();
    a.num_segments = index.segment_readers().size();
    for (uint32_t id : kProbeIds) {
        std::string error;
        a.tags.push_back(fetch_tag(index, id, error));
        EXPECT_EQ(error, "");
    }
    return a;
}

class ConcurrentReload : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.write("schema.json", testing::kBodyTagSchema);
        for (uint32_t i = 0; i < std::size(kSegmentSizes); ++i)
            testing::write_segment(dir_.path(), i + 1,
                                   testing::build_segment(i + 1, make_docs(i + 1, kSegmentSizes[i])));
    }

    // Records a failure seen on a worker thread; checked after the join.
    void fail(std::string what) {
        std::lock_guard lock(failures_mutex_);
        if (failures_.size() < 20) failures_.push_back(std::move(what));
    }

    testing::TempDir dir_;
    std::mutex failures_mutex_;
    std::vector<std::string> failures_;
};

TEST_F(ConcurrentReload, EveryAnswerComesFromOneSegmentList) {
    write_list(dir_, kLists[0]);
    auto opened = index::Index::open(std::make_shared<FsDirectory>(dir_.path()), index::IndexConfig::default_config());
    ASSERT_TRUE(opened) << opened.error().display();
    const std::shared_ptr<index::Index> index = *opened;
    const std::vector<Search> searches = make_searches();

    // The answers of each list, one list at a time.
    std::vector<Answers> expected;
    for (const auto& list : kLists) {
        write_list(dir_, list);
        auto reloaded = index->reload();
        ASSERT_TRUE(reloaded) << reloaded.error().display();
        expected.push_back(answers_of(*index, searches));
    }
    ASSERT_FALSE(expected[0].searches[0].empty());
    ASSERT_NE(expected[0].num_docs, expected[1].num_docs);
    write_list(dir_, kLists[0]);
    ASSERT_TRUE(index->reload());

    // Generation g is current once reload number g has swapped its list in;
    // the reloader publishes g only after that, so an operation that saw g0
    // before it started and g1 after it ended ran against a list of some
    // generation in [g0, g1 + 1].
    std::atomic<int> generation{0};
    std::atomic<bool> done{false};
    auto list_of = [&](int g) -> const Answers& { return expected[static_cast<size_t>(g) % kLists.size()]; };
    auto matches_one = [&](int g0, int g1, auto&& same) {
        for (int g = g0; g <= std::min(g1 + 1, kReloads); ++g)
            if (same(list_of(g))) return true;
        return false;
    };

    runtime::Runtime* rt = runtime::current();
    ASSERT_NE(rt, nullptr);
    std::atomic<int> operations{0};
    auto worker = [&](int seed) {
        runtime::EnterGuard guard(*rt);  // file reads go to the blocking pool, as under Python
        for (int i = seed; !done.load(std::memory_order_acquire); ++i) {
            const int g0 = generation.load(std::memory_order_acquire);
            switch (i % 4) {
                case 0: {
                    const size_t q = static_cast<size_t>(i / 4) % searches.size();
                    auto hits = query::search_index(*index, *searches[q].query, searches[q].limit);
                    const int g1 = generation.load(std::memory_order_acquire);
                    if (!hits)
                        fail("search failed: " + hits.error().display());
                    else if (!matches_one(g0, g1, [&](const Answers& a) { return a.searches[q] == *hits; }))
                        fail("search " + std::to_string(q) + " matches no list of its time");
                    break;
                }
                case 1: {
                    const size_t p = static_cast<size_t>(i / 4) % std::size(kProbeIds);
                    std::string error;
                    auto tag = fetch_tag(*index, kProbeIds[p], error);
                    const int g1 = generation.load(std::memory_order_acquire);
                    if (!error.empty())
                        fail("fetch failed: " + error);
                    else if (!matches_one(g0, g1, [&](const Answers& a) { return a.tags[p] == tag; }))
                        fail("document " + std::to_string(kProbeIds[p]) + " matches no list of its time");
                    break;
                }
                case 2: {
                    const uint32_t n = index->num_docs();
                    const int g1 = generation.load(std::memory_order_acquire);
                    if (!matches_one(g0, g1, [&](const Answers& a) { return a.num_docs == n; }))
                        fail("num_docs " + std::to_string(n) + " matches no list of its time");
                    break;
                }
                case 3: {
                    // Readers held across reloads stay usable and consistent.
                    const index::SegmentReaders readers = index->segment_readers();
                    const int g1 = generation.load(std::memory_order_acquire);
                    uint32_t offset = 0;
                    for (const auto& reader : readers) {
                        if (reader->doc_id_offset != offset) fail("a snapshot with a wrong offset");
                        offset += reader->meta.num_docs;
                    }
                    auto same = [&](const Answers& a) {
                        return a.num_docs == offset && a.num_segments == readers.size();
                    };
                    if (!matches_one(g0, g1, same)) fail("a snapshot that matches no list of its time");
                    std::this_thread::yield();
                    for (const auto& reader : readers) {
                        const auto segment = static_cast<uint32_t>(reader->meta.id);
                        auto doc = reader->doc(reader->meta.num_docs - 1);
                        auto postings = reader->get_postings(
                            0, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("alpha"), 5));
                        if (!doc || !*doc || !postings || !*postings) {
                            fail("a held reader failed on segment " + std::to_string(segment));
                            continue;
                        }
                        const auto& values = (*doc)->field_values;
                        if (values.size() != 2 ||
                            values[1].second != dsl::FieldValue(tag_of(segment, reader->meta.num_docs - 1)))
                            fail("a held reader returned another document");
                    }
                    break;
                }
            }
            operations.fetch_add(1, std::memory_order_relaxed);
        }
    };

    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) workers.emplace_back(worker, w);
    std::thread reloader([&] {
        runtime::EnterGuard guard(*rt);
        for (int g = 1; g <= kReloads; ++g) {
            write_list(dir_, kLists[static_cast<size_t>(g) % kLists.size()]);
            auto reloaded = index->reload();
            if (!reloaded) fail("reload failed: " + reloaded.error().display());
            generation.store(g, std::memory_order_release);
            // Let the workers see each list for a moment.
            const int seen = operations.load(std::memory_order_relaxed);
            while (operations.load(std::memory_order_relaxed) < seen + kWorkers) std::this_thread::yield();
        }
        done.store(true, std::memory_order_release);
    });
    reloader.join();
    for (auto& w : workers) w.join();

    EXPECT_EQ(failures_, std::vector<std::string>{});
    EXPECT_GE(operations.load(), kReloads * kWorkers);
    EXPECT_EQ(index->num_docs(), list_of(kReloads).num_docs);
}

}  // namespace
}  // namespace quenda

// A search fetches every segment's posting lists before it scores, their
// reads side by side on the blocking pool (segment/posting_fetch.h). It must
// answer exactly as the search that makes each lookup when its scorer asks,
// one after another: the same hits with bit-identical scores, and on damaged
// or vanished files the same error, the first in that order. Each case runs
// both on indexes opened afresh from real segment files, damaged after the
// open in every way the files can be (removed, cut short, bytes overwritten),
// in every segment and in pairs of segments. scripts/test also runs this
// under ThreadSanitizer.
#include "segment/posting_fetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "directories/byte_reader.h"
#include "directories/fs_directory.h"
#include "index/index.h"
#include "log/log.h"
#include "query/boolean.h"
#include "query/search.h"
#include "query/stable_sort.h"
#include "query/term.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "support/segment_builder.h"

namespace quenda {
namespace {

using query::ScoredDoc;
using testing::SegmentDoc;

constexpr uint32_t kSegments[] = {1, 2, 3, 4};
constexpr uint32_t kSegmentSizes[] = {60, 140, 25, 90};

// Words of every frequency: w0 in most documents (lists of several blocks),
// the last ones in a few (inline lists), some only in some segments.
constexpr int kWords = 24;

std::string word(int i) { return "w" + std::to_string(i); }

std::vector<SegmentDoc> make_docs(uint32_t segment, uint32_t count) {
    std::mt19937 rng(segment * 7919);
    std::vector<SegmentDoc> docs(count);
    for (uint32_t d = 0; d < count; ++d) {
        docs[d].tag = segment * 1000 + d;
        for (int w = 0; w < kWords; ++w) {
            // Frequency falls with the word's number; words 20 and up are
            // missing from segment 2 and rare elsewhere.
            const uint32_t chance = w >= 20 ? (segment == 2 ? 0 : 3) : 90 - 4 * w;
            if (rng() % 100 < chance) {
                const int repeats = 1 + static_cast<int>(rng() % 3);
                for (int r = 0; r < repeats; ++r) docs[d].body.push_back(word(w));
            }
        }
    }
    return docs;
}

std::unique_ptr<query::Query> term(const std::string& text) {
    return std::make_unique<query::TermQuery>(query::TermQuery::text(0, text));
}

// A boolean query of words by number; a negative number is a word no
// segment holds.
std::unique_ptr<query::Query> boolean(std::vector<int> must, std::vector<int> should, std::vector<int> must_not) {
    auto name = [](int i) { return i < 0 ? std::string("absent") : word(i); };
    query::BooleanQuery q;
    for (int i : must) q = std::move(q).must(term(name(i)));
    for (int i : should) q = std::move(q).should(term(name(i)));
    for (int i : must_not) q = std::move(q).must_not(term(name(i)));
    return std::make_unique<query::BooleanQuery>(std::move(q));
}

std::vector<std::unique_ptr<query::Query>> make_queries() {
    std::vector<std::unique_ptr<query::Query>> q;
    for (int w : {0, 3, 9, 17, 21, 23}) q.push_back(term(word(w)));
    q.push_back(term("absent"));
    q.push_back(boolean({0, 1}, {}, {}));
    q.push_back(boolean({0, 5, 11}, {}, {}));
    q.push_back(boolean({}, {2, 14, 22}, {}));
    q.push_back(boolean({1}, {4}, {6}));
    q.push_back(boolean({0, 0}, {0}, {}));   // one term three times: one block, one list
    q.push_back(boolean({21, -1}, {}, {}));  // a must clause no segment holds
    q.push_back(boolean({}, {}, {3}));       // must_not alone
    q.push_back(boolean({}, {}, {}));        // no clauses
    q.push_back(boolean({7}, {12, 20}, {0, 16}));
    return q;
}

// A query that plans other lookups than its scorer makes: `inner`'s scorer,
// with the plan `planned` (word numbers as for boolean()).
class PlannedAs final : public query::Query {
public:
    PlannedAs(std::unique_ptr<query::Query> inner, std::vector<int> planned) : inner_(std::move(inner)) {
        for (int i : planned) words_.push_back(i < 0 ? "absent" : word(i));
    }
    EngineResult<std::unique_ptr<query::Scorer>> scorer(segment::PostingSource& postings) const override {
        return inner_->scorer(postings);
    }
    EngineResult<uint32_t> count_estimate(const segment::AsyncSegmentReader& reader) const override {
        return inner_->count_estimate(reader);
    }
    void plan_postings(std::vector<segment::PostingLookup>& plan) const override {
        for (const std::string& w : words_) plan.push_back({0, w});
    }

private:
    std::unique_ptr<query::Query> inner_;
    std::vector<std::string> words_;
};

// Queries whose lookups differ from their plans: in another order, some
// never asked for, some not planned, one planned fewer times than asked.
std::vector<std::unique_ptr<query::Query>> make_off_plan_queries() {
    std::vector<std::unique_ptr<query::Query>> q;
    q.push_back(std::make_unique<PlannedAs>(boolean({0, 5, 11}, {}, {}), std::vector<int>{11, 5, 0}));
    q.push_back(std::make_unique<PlannedAs>(boolean({}, {2, 14, 22}, {}), std::vector<int>{14, -1, 3}));
    q.push_back(std::make_unique<PlannedAs>(boolean({0, 0}, {0}, {}), std::vector<int>{0, 0}));
    q.push_back(std::make_unique<PlannedAs>(boolean({1}, {4}, {6}), std::vector<int>{6, 6, 4, 1, 9}));
    q.push_back(std::make_unique<PlannedAs>(term(word(3)), std::vector<int>{3, 7}));
    return q;
}

// What a search gave: hits, or the error's display.
struct Outcome {
    std::vector<ScoredDoc> hits;
    std::string error;
};

// Equal hits with bit-identical scores, or equal errors.
::testing::AssertionResult same(const Outcome& expected, const Outcome& got) {
    if (expected.error != got.error)
        return ::testing::AssertionFailure() << "error \"" << got.error << "\", expected \"" << expected.error << "\"";
    if (expected.hits.size() != got.hits.size())
        return ::testing::AssertionFailure() << got.hits.size() << " hits, expected " << expected.hits.size();
    for (size_t i = 0; i < got.hits.size(); ++i) {
        if (got.hits[i].doc_id != expected.hits[i].doc_id ||
            std::bit_cast<uint32_t>(got.hits[i].score) != std::bit_cast<uint32_t>(expected.hits[i].score))
            return ::testing::AssertionFailure() << "hit " << i << " differs";
    }
    return ::testing::AssertionSuccess();
}

// The search as it was made before its reads overlapped: each segment in
// order, each lookup when the scorer asks for it.
Outcome one_by_one(const index::Index& index, const query::Query& query, uint64_t limit) {
    Outcome out;
    for (const auto& reader : index.segment_readers()) {
        auto hits = query::search_segment(*reader, query, static_cast<size_t>(limit));
        if (!hits) return Outcome{{}, hits.error().display()};
        for (const ScoredDoc& hit : *hits) out.hits.push_back({reader->doc_id_offset + hit.doc_id, hit.score});
    }
    query::stable_sort_by(out.hits, [](const ScoredDoc& a, const ScoredDoc& b) { return a.score > b.score; });
    if (out.hits.size() > limit) out.hits.resize(static_cast<size_t>(limit));
    return out;
}

Outcome fetched(const index::Index& index, const query::Query& query, uint64_t limit) {
    auto hits = query::search_index(index, query, limit);
    if (!hits) return Outcome{{}, hits.error().display()};
    return Outcome{std::move(*hits), ""};
}

// A directory that records every range read of its lazily read files.
class RecordingDirectory final : public Directory {
public:
    using Read = std::tuple<std::string, uint64_t, uint64_t>;

    explicit RecordingDirectory(std::string root) : inner_(std::move(root)) {}

    IoResult<bool> exists(std::string_view path) const override { return inner_.exists(path); }
    IoResult<OwnedFileSlice> open_read(std::string_view path) const override { return inner_.open_read(path); }
    IoResult<LazyFileHandle> open_lazy(std::string_view path) const override {
        QUENDA_TRY_ASSIGN(LazyFileHandle handle, inner_.open_lazy(path));
        auto read_fn = std::make_shared<const ReadFn>(
            [handle, name = std::string(path), log = log_](ByteRange range) -> IoResult<OwnedBytes> {
                {
                    std::lock_guard lock(log->mutex);
                    log->reads.emplace_back(name, range.start, range.end);
                }
                return handle.read_bytes_range(range);  // on this blocking thread
            });
        return LazyFileHandle(std::move(read_fn), handle.file_size());
    }

    // The reads made since the last call, sorted.
    std::vector<Read> take_reads() const {
        std::lock_guard lock(log_->mutex);
        std::vector<Read> reads;
        reads.swap(log_->reads);
        std::sort(reads.begin(), reads.end());
        return reads;
    }

private:
    struct Log {
        std::mutex mutex;
        std::vector<Read> reads;
    };
    FsDirectory inner_;
    std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

class PostingFetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.write("schema.json", testing::kBodyTagSchema);
        std::string list = "[";
        for (size_t i = 0; i < std::size(kSegments); ++i) {
            testing::write_segment(dir_.path(), kSegments[i],
                                   testing::build_segment(kSegments[i], make_docs(kSegments[i], kSegmentSizes[i])));
            list += (i == 0 ? "\"" : ",\"") + testing::segment_hex(kSegments[i]) + "\"";
        }
        dir_.write("segments.json", list + "]");
        queries_ = make_queries();
    }

    std::shared_ptr<index::Index> open() const {
        auto index =
            index::Index::open(std::make_shared<const FsDirectory>(dir_.path()), index::IndexConfig::default_config());
        EXPECT_TRUE(index) << index.error().display();
        return index ? *index : nullptr;
    }

    std::string file(uint32_t segment, const char* ext) const {
        return dir_.file("seg_" + testing::segment_hex(segment) + ext);
    }

    Bytes contents(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    void put(const std::string& path, const Bytes& bytes) const {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // Every way of damaging one file, each as (description, damage).
    std::vector<std::pair<std::string, std::function<void()>>> damages(const std::string& path) const {
        std::vector<std::pair<std::string, std::function<void()>>> out;
        const Bytes original = contents(path);
        const size_t n = original.size();
        out.emplace_back("removed", [path] { std::filesystem::remove(path); });
        for (size_t len : {size_t{0}, n / 3, n / 2, n - 1}) {
            out.emplace_back("cut to " + std::to_string(len), [this, path, original, len] {
                put(path, Bytes(original.begin(), original.begin() + static_cast<ptrdiff_t>(len)));
            });
        }
        // Four bytes overwritten every few bytes: counts, offsets, vints and
        // compressed frames of every list and block.
        const size_t step = std::max<size_t>(4, n / 12);
        for (size_t at = 0; at + 4 <= n; at += step) {
            out.emplace_back("bytes at " + std::to_string(at), [this, path, original, at] {
                Bytes damaged = original;
                for (size_t i = 0; i < 4; ++i) damaged[at + i] ^= static_cast<uint8_t>(0xA5 + i);
                put(path, damaged);
            });
        }
        return out;
    }

    // Both searches of every query on indexes opened before `damage`;
    // `restore` undoes the damage. With `cold`, each query has indexes of its
    // own, so that no block cache hides a damaged dictionary block.
    void compare_under(const std::string& what, const std::function<void()>& damage,
                       const std::function<void()>& restore, bool cold) {
        compare_under(queries_, what, damage, restore, cold);
    }
    void compare_under(const std::vector<std::unique_ptr<query::Query>>& queries, const std::string& what,
                       const std::function<void()>& damage, const std::function<void()>& restore, bool cold) {
        std::shared_ptr<index::Index> a, b;
        for (size_t q = 0; q < queries.size(); ++q) {
            if (cold || q == 0) {
                restore();
                a = open();
                b = open();
                ASSERT_TRUE(a && b);
                damage();
            }
            Outcome expected = one_by_one(*a, *queries[q], 10);
            Outcome got = fetched(*b, *queries[q], 10);
            EXPECT_TRUE(same(expected, got)) << what << ", query " << q;
            errors_.insert(expected.error);
        }
        restore();
    }

    testing::TempDir dir_;
    std::vector<std::unique_ptr<query::Query>> queries_;
    std::set<std::string> errors_;  // every error a damage led to ("" for none)
};

TEST_F(PostingFetchTest, SameHitsAsOneByOneOnSoundFiles) {
    auto a = open();
    auto b = open();
    ASSERT_TRUE(a && b);
    size_t with_hits = 0;
    for (int round = 0; round < 2; ++round) {  // cold block caches, then warm
        for (size_t q = 0; q < queries_.size(); ++q) {
            for (uint64_t limit : {uint64_t{0}, uint64_t{1}, uint64_t{7}, uint64_t{1000}}) {
                Outcome expected = one_by_one(*a, *queries_[q], limit);
                Outcome got = fetched(*b, *queries_[q], limit);
                EXPECT_EQ(expected.error, "");
                EXPECT_TRUE(same(expected, got)) << "query " << q << ", limit " << limit;
                with_hits += expected.hits.empty() ? 0 : 1;
            }
        }
    }
    EXPECT_GT(with_hits, queries_.size());  // the fixture matches something
}

// Reads for later segments wait behind a bound in bytes, started in order as
// scoring moves on; every bound gives the same hits, errors and reads.
TEST_F(PostingFetchTest, AnyBoundOnReadsAheadGivesTheSameAnswers) {
    auto run = [](const index::Index& index, const query::Query& query, uint64_t ahead) -> Outcome {
        index::SegmentReaders readers = index.segment_readers();
        std::vector<segment::PostingLookup> plan;
        query.plan_postings(plan);
        segment::PostingFetch fetch(readers, std::move(plan), ahead);
        Outcome out;
        for (size_t s = 0; s < readers.size(); ++s) {
            segment::FetchedPostings postings = fetch.take(s);
            auto hits = query::search_segment(postings, query, 10);
            if (!hits) return Outcome{{}, hits.error().display()};
            for (const ScoredDoc& hit : *hits) out.hits.push_back({readers[s]->doc_id_offset + hit.doc_id, hit.score});
            fetch.done(s);
        }
        query::stable_sort_by(out.hits, [](const ScoredDoc& a, const ScoredDoc& b) { return a.score > b.score; });
        if (out.hits.size() > 10) out.hits.resize(10);
        return out;
    };
    const std::string post = file(kSegments[2], ".post");
    const Bytes original = contents(post);
    for (bool damaged : {false, true}) {
        for (uint64_t ahead : {uint64_t{0}, uint64_t{1}, uint64_t{300}, uint64_t{5000}}) {
            auto a_dir = std::make_shared<RecordingDirectory>(dir_.path());
            auto b_dir = std::make_shared<RecordingDirectory>(dir_.path());
            auto a = index::Index::open(a_dir, index::IndexConfig::default_config());
            auto b = index::Index::open(b_dir, index::IndexConfig::default_config());
            ASSERT_TRUE(a && b);
            if (damaged)
                put(post, Bytes(original.begin(), original.begin() + static_cast<ptrdiff_t>(original.size() / 3)));

            (void)a_dir->take_reads();
            (void)b_dir->take_reads();
            for (size_t q = 0; q < queries_.size(); ++q) {
                Outcome expected = one_by_one(**a, *queries_[q], 10);
                EXPECT_TRUE(same(expected, run(**b, *queries_[q], ahead))) << "ahead " << ahead << ", query " << q;
                auto expected_reads = a_dir->take_reads();
                auto reads = b_dir->take_reads();
                if (!damaged) {
                    EXPECT_EQ(reads, expected_reads) << "ahead " << ahead << ", query " << q;
                }
            }
            put(post, original);
        }
    }
}

// On sound files the fetch reads exactly what the one-by-one search reads:
// the same blocks and lists, each once (lookups of one block share its read),
// with cold caches (each query on indexes of its own) and with warm.
TEST_F(PostingFetchTest, ReadsWhatOneByOneReads) {
    auto a_dir = std::make_shared<RecordingDirectory>(dir_.path());
    auto b_dir = std::make_shared<RecordingDirectory>(dir_.path());
    std::shared_ptr<index::Index> a, b;
    size_t reads = 0;
    for (bool cold : {true, false}) {
        for (size_t q = 0; q < queries_.size(); ++q) {
            if (cold || q == 0) {
                a = *index::Index::open(a_dir, index::IndexConfig::default_config());
                b = *index::Index::open(b_dir, index::IndexConfig::default_config());
                (void)a_dir->take_reads();
                (void)b_dir->take_reads();
            }
            Outcome expected = one_by_one(*a, *queries_[q], 10);
            Outcome got = fetched(*b, *queries_[q], 10);
            EXPECT_TRUE(same(expected, got)) << "query " << q;
            auto expected_reads = a_dir->take_reads();
            EXPECT_EQ(b_dir->take_reads(), expected_reads) << "query " << q << (cold ? ", cold" : ", warm");
            reads += expected_reads.size();
        }
    }
    EXPECT_GT(reads, queries_.size());  // dictionary blocks and ".post" lists were read
}

TEST_F(PostingFetchTest, SameErrorWithPostingFilesDamaged) {
    for (uint32_t segment : kSegments) {
        const std::string path = file(segment, ".post");
        const Bytes original = contents(path);
        // Lists are read for every search: one pair of indexes serves all.
        for (auto& [what, damage] : damages(path))
            compare_under(
                "segment " + std::to_string(segment) + " .post " + what, damage, [&] { put(path, original); }, false);
    }
    // The damage reached the searches in several ways: a vanished file, a
    // file cut short, lists that do not parse.
    EXPECT_GE(errors_.size(), 4u);
    for (const char* expected : {"No such file or directory", "early eof", "failed to fill whole buffer"}) {
        EXPECT_TRUE(std::any_of(errors_.begin(), errors_.end(), [&](const std::string& e) {
            return e.find(expected) != std::string::npos;
        })) << expected;
    }
}

TEST_F(PostingFetchTest, SameErrorWithDictionariesDamaged) {
    for (uint32_t segment : kSegments) {
        const std::string path = file(segment, ".terms");
        const Bytes original = contents(path);
        for (auto& [what, damage] : damages(path))
            compare_under(
                "segment " + std::to_string(segment) + " .terms " + what, damage, [&] { put(path, original); }, true);
    }
    EXPECT_GE(errors_.size(), 4u);
    for (const char* expected : {"No such file or directory", "early eof"}) {
        EXPECT_TRUE(std::any_of(errors_.begin(), errors_.end(), [&](const std::string& e) {
            return e.find(expected) != std::string::npos;
        })) << expected;
    }
}

// Two segments damaged at once: the first failure in the one-by-one order
// is the one reported, whichever read fails first in time.
TEST_F(PostingFetchTest, FirstFailureInSegmentOrderWins) {
    const char* const kinds[] = {".post", ".terms"};
    for (size_t first = 0; first < std::size(kSegments); ++first) {
        for (size_t second = first + 1; second < std::size(kSegments); ++second) {
            for (const char* first_kind : kinds) {
                for (const char* second_kind : kinds) {
                    const std::string p1 = file(kSegments[first], first_kind);
                    const std::string p2 = file(kSegments[second], second_kind);
                    const Bytes o1 = contents(p1), o2 = contents(p2);
                    compare_under(
                        p1 + " cut, " + p2 + " removed",
                        [&] {
                            put(p1, Bytes(o1.begin(), o1.begin() + static_cast<ptrdiff_t>(o1.size() / 2)));
                            std::filesystem::remove(p2);
                        },
                        [&] {
                            put(p1, o1);
                            put(p2, o2);
                        },
                        true);
                }
            }
        }
    }
}

// A scorer may ask for its lists in any order, ask for some the plan does
// not hold and leave planned ones alone: each answer is still the reader's,
// on sound files and damaged ones.
TEST_F(PostingFetchTest, LookupsOffThePlanGiveTheSameAnswers) {
    const auto queries = make_off_plan_queries();
    auto a = open();
    auto b = open();
    ASSERT_TRUE(a && b);
    size_t with_hits = 0;
    for (int round = 0; round < 2; ++round) {  // cold block caches, then warm
        for (size_t q = 0; q < queries.size(); ++q) {
            Outcome expected = one_by_one(*a, *queries[q], 1000);
            EXPECT_EQ(expected.error, "");
            EXPECT_TRUE(same(expected, fetched(*b, *queries[q], 1000))) << "query " << q;
            with_hits += expected.hits.empty() ? 0 : 1;
        }
    }
    EXPECT_GT(with_hits, queries.size());
    for (uint32_t segment : kSegments) {
        for (const char* kind : {".post", ".terms"}) {
            const std::string path = file(segment, kind);
            const Bytes original = contents(path);
            for (auto& [what, damage] : damages(path))
                compare_under(
                    queries, "segment " + std::to_string(segment) + " " + kind + " " + what, damage,
                    [&] { put(path, original); }, true);
        }
    }
    EXPECT_GE(errors_.size(), 4u);
}

// Lists are taken by field and term: each answer of a segment's fetched lists
// is the reader's, whatever the order of asking, for planned lookups asked
// more often than planned, and for lookups the plan does not hold.
TEST_F(PostingFetchTest, FetchedListsAreTheReadersByFieldAndTerm) {
    auto index = open();
    ASSERT_TRUE(index);
    const index::SegmentReaders readers = index->segment_readers();
    const std::vector<std::string> planned{word(0), word(21), word(5), word(0)};
    const std::vector<std::string> asked{word(5), word(0), "absent", word(0), word(0), word(21), word(9), word(5)};
    std::vector<segment::PostingLookup> plan;
    for (const auto& w : planned) plan.push_back({0, w});
    segment::PostingFetch fetch(readers, std::move(plan));
    size_t lists = 0;
    for (size_t s = 0; s < readers.size(); ++s) {
        segment::FetchedPostings postings = fetch.take(s);
        EXPECT_EQ(&postings.reader(), readers[s].get());
        for (const auto& w : asked) {
            const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(w.data()), w.size());
            auto got = postings.get_postings(0, bytes);
            auto expected = readers[s]->get_postings(0, bytes);
            ASSERT_TRUE(got && expected) << w;
            EXPECT_EQ(*got, *expected) << "segment " << s << ", " << w;
            lists += *expected ? 1 : 0;
        }
        fetch.done(s);
    }
    EXPECT_GT(lists, readers.size() * 4);  // most words are there
}

// A lookup writes the same debug lines whether its search fetched it or made
// it when its scorer asked (only their order differs).
TEST_F(PostingFetchTest, LookupsWriteTheSameReaderLinesFetchedOrNot) {
    auto a = open();
    auto b = open();
    ASSERT_TRUE(a && b);
    const auto reader_lines = [](const testing::CapturingSink& sink) {
        std::vector<std::string> lines;
        for (const auto& line : sink.taken()) {
            if (line.target == "quenda_core::segment::reader") lines.push_back(line.message);
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    std::set<std::string> seen;
    for (const auto& query : queries_) {
        auto one = std::make_shared<testing::CapturingSink>();
        log::set_sink(one, log::Level::Debug);
        Outcome expected = one_by_one(*a, *query, 10);
        auto other = std::make_shared<testing::CapturingSink>();
        log::set_sink(other, log::Level::Debug);
        Outcome got = fetched(*b, *query, 10);
        log::set_sink(nullptr);
        EXPECT_TRUE(same(expected, got));
        const auto lines = reader_lines(*one);
        EXPECT_EQ(reader_lines(*other), lines);
        seen.insert(lines.begin(), lines.end());
    }
    EXPECT_TRUE(seen.count("SegmentReader::get_postings found term_info"));
    EXPECT_TRUE(seen.count("SegmentReader::get_postings term not found"));
    EXPECT_TRUE(seen.count("SegmentReader::get_postings field=0 term_len=2"));
}

}  // namespace
}  // namespace quenda

// Whole queries on a real index, split into their two costs: reading the
// posting lists (term lookup, the ".post" range read on the blocking pool,
// deserialising) and evaluating them (decoding, scoring, collecting, merging).
//
//   BM_Search/<workload>          query::search_index, both costs
//   BM_ReadPostings/<workload>    get_postings of every clause in every segment
//   BM_Evaluate/<workload>        the same search over lists read beforehand
//
// Each iteration runs every query of the workload once; per_query is the mean
// time of one. The index is QUENDA_BENCH_INDEX, the workloads the benchmark
// driver's file next to QUENDA_BENCH_CORPUS ("workloads-full.txt", else
// "workloads-quick.txt"), the field QUENDA_BENCH_FIELD (default 1); scripts/bench
// sets the first two.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "directories/fs_directory.h"
#include "index/index.h"
#include "query/bm25.h"
#include "query/boolean.h"
#include "query/collector.h"
#include "query/search.h"
#include "query/term.h"
#include "segment/posting_source.h"

namespace {

using namespace quenda;

// Benchmarks the workloads' term and boolean queries on one shared index, three ways each: whole
// searches, posting reads alone, and evaluation over lists read before timing starts. The workload
// file is parsed into BenchWorkload records at static initialisation and each workload is
// registered three times. bench_index opens the index once for all benchmarks, and the field comes
// from the environment. CachedTermQuery reads each term's postings in every segment up front and
// serves them back as scorers, so BM_Evaluate measures only decoding, scoring, collecting and
// merging. Each benchmark ends with finish, which turns iterations into a per-query time.
struct BenchQuery {
    std::vector<std::string> must, should, must_not;
};

struct BenchWorkload {
    std::string name;
    std::string op;
    size_t limit = 10;
    std::vector<BenchQuery> queries;
};

// An unset or empty variable gives the fallback, so setting it to "" acts as leaving it unset.
std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

std::vector<std::string> words(const std::string& field) {
    std::vector<std::string> out;
    std::istringstream in(field);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The term and boolean workloads of the driver's file (tab-separated records).
std::vector<BenchWorkload> read_workloads() {
    const std::string corpus = env_or("QUENDA_BENCH_CORPUS", "");
    // With no corpus there are no workloads, so nothing is registered and no query benchmark runs.
    if (corpus.empty()) return {};
    const auto dir = std::filesystem::path(corpus).parent_path();
    std::ifstream in(dir / "workloads-full.txt");
    // The full workload file is preferred; the quick one is read only when the full one cannot be
    // opened.
    if (!in) in = std::ifstream(dir / "workloads-quick.txt");
    std::vector<BenchWorkload> out;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> parts;
        std::stringstream fields(line);
        for (std::string p; std::getline(fields, p, '\t');) parts.push_back(p);
        // getline drops the empty field after a final tab: "q\tcat\t\t" splits into q, cat, "",
        // and this adds the last "", giving four parts.
        if (line.ends_with('\t')) parts.emplace_back();
        if (parts.size() >= 4 && parts[0] == "workload") {
            // A header needs a name, an op and a limit; std::stoul throws on a limit that is not a
            // number.
            out.push_back({parts[1], parts[2], std::stoul(parts[3]), {}});
        } else if (parts.size() >= 2 && parts[0] == "q" && !out.empty() &&
                   (out.back().op == "term" || out.back().op == "bool")) {
            // Missing clause columns become empty strings, so a line "q\tcat" gives must {cat} and
            // empty should and must_not.
            parts.resize(4);
            out.back().queries.push_back({words(parts[1]), words(parts[2]), words(parts[3])});
        }
    }
    // This also removes workloads of other ops, whose q lines were skipped above.
    std::erase_if(out, [](const BenchWorkload& w) { return w.queries.empty(); });
    return out;
}

dsl::Field bench_field() { return static_cast<dsl::Field>(std::stoul(env_or("QUENDA_BENCH_FIELD", "1"))); }

// The index is opened on the first call only and shared by every benchmark; an unset path or a
// failed open leaves it null, and each benchmark skips on null.
const std::shared_ptr<index::Index>& bench_index() {
    static const std::shared_ptr<index::Index> opened = [] {
        const std::string path = env_or("QUENDA_BENCH_INDEX", "");
        if (path.empty()) return std::shared_ptr<index::Index>();
        auto idx = index::Index::open(std::make_shared<FsDirectory>(path), index::IndexConfig::default_config());
        return idx ? *idx : std::shared_ptr<index::Index>();
    }();
    return opened;
}

// The query as the Python binding builds it, from a given term query maker.
template <class MakeTerm>
std::unique_ptr<query::Query> build(const BenchWorkload& w, const BenchQuery& q, MakeTerm make_term) {
    // A term workload uses only its first must word; every other word is ignored.
    if (w.op == "term") return make_term(q.must.front());
    query::BooleanQuery b;
    for (const auto& t : q.must) b = std::move(b).must(make_term(t));
    for (const auto& t : q.should) b = std::move(b).should(make_term(t));
    for (const auto& t : q.must_not) b = std::move(b).must_not(make_term(t));
    return std::make_unique<query::BooleanQuery>(std::move(b));
}

// A term query over posting lists read beforehand, one per segment reader:
// its scorer is the one TermQuery makes, from a copy of the cached list.
class CachedTermQuery final : public query::Query {
public:
    // A failed read, or a term absent from the segment, leaves no entry for that reader.
    CachedTermQuery(dsl::Field field, const std::string& term, const index::SegmentReaders& readers) {
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(term.data()), term.size());
        for (const auto& r : readers) {
            auto list = r->get_postings(field, bytes);
            if (list && *list) lists_.emplace(r.get(), std::move(**list));
        }
        field_ = field;
    }

    EngineResult<std::unique_ptr<query::Scorer>> scorer(segment::PostingSource& postings) const override {
        const segment::AsyncSegmentReader& reader = postings.reader();
        // Lists are keyed by reader address, so only the readers passed to the constructor are
        // found; any other segment gets an EmptyScorer and matches nothing.
        auto it = lists_.find(&reader);
        if (it == lists_.end()) return std::unique_ptr<query::Scorer>(std::make_unique<query::EmptyScorer>());
        // The idf uses this segment's document count and the term's document count in it, not
        // index-wide totals.
        const float idf = query::bm25_idf(reader.meta.num_docs, it->second.doc_count);
        // Mean field length, e.g. 2,350 tokens over 100 documents gives 23.5; it stays 0 when the
        // field has no stats or no documents.
        float avg = 0.0f;
        if (auto s = reader.meta.field_stats.find(field_);
            s != reader.meta.field_stats.end() && s->second.doc_count != 0)
            avg = static_cast<float>(s->second.total_tokens) / static_cast<float>(s->second.doc_count);
        return std::unique_ptr<query::Scorer>(std::make_unique<query::TermScorer>(it->second, idf, avg));
    }
    // The estimate is always 0, whatever the segment.
    EngineResult<uint32_t> count_estimate(const segment::AsyncSegmentReader&) const override { return 0u; }

private:
    std::map<const segment::AsyncSegmentReader*, structures::posting::BlockPostingList> lists_;
    dsl::Field field_ = 0;
};

void finish(benchmark::State& state, const BenchWorkload& w) {
    // kIsRate divides the count by elapsed time and kInvert flips it into seconds per query: 100
    // iterations of 50 queries in 1 s give 5,000 per second, shown as 200 us.
    const auto queries = static_cast<double>(state.iterations() * w.queries.size());
    state.counters["per_query"] =
        benchmark::Counter(queries, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void search(benchmark::State& state, const BenchWorkload& w) {
    const auto& idx = bench_index();
    if (!idx) return state.SkipWithError("set QUENDA_BENCH_INDEX to a readable index");
    const dsl::Field field = bench_field();
    // Queries are built before the timed loop, so building them is not measured.
    std::vector<std::unique_ptr<query::Query>> queries;
    for (const auto& q : w.queries)
        queries.push_back(build(w, q, [field](const std::string& t) {
            return std::make_unique<query::TermQuery>(query::TermQuery::text(field, t));
        }));
    for (auto _ : state) {
        for (const auto& q : queries) {
            auto hits = query::search_index(*idx, *q, w.limit);
            benchmark::DoNotOptimize(hits);
        }
    }
    finish(state, w);
}

void read_postings(benchmark::State& state, const BenchWorkload& w) {
    const auto& idx = bench_index();
    if (!idx) return state.SkipWithError("set QUENDA_BENCH_INDEX to a readable index");
    const dsl::Field field = bench_field();
    for (auto _ : state) {
        for (const auto& q : w.queries) {
            // The reader list is fetched inside the timed loop, so its cost is counted too.
            for (const auto& r : idx->segment_readers()) {
                // Every clause is read, must_not included, in every segment, even where the term
                // is absent.
                for (const auto* clauses : {&q.must, &q.should, &q.must_not}) {
                    for (const auto& t : *clauses) {
                        auto list = r->get_postings(
                            field, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(t.data()), t.size()));
                        benchmark::DoNotOptimize(list);
                    }
                }
            }
        }
    }
    finish(state, w);
}

void evaluate(benchmark::State& state, const BenchWorkload& w) {
    const auto& idx = bench_index();
    if (!idx) return state.SkipWithError("set QUENDA_BENCH_INDEX to a readable index");
    const dsl::Field field = bench_field();
    // Taken once and kept alive for the whole benchmark, because CachedTermQuery finds its lists
    // by these readers' addresses.
    const index::SegmentReaders readers = idx->segment_readers();
    std::vector<std::unique_ptr<query::Query>> queries;
    for (const auto& q : w.queries)
        queries.push_back(
            build(w, q, [&](const std::string& t) { return std::make_unique<CachedTermQuery>(field, t, readers); }));
    for (auto _ : state) {
        for (const auto& q : queries) {
            // search_index over the readers taken above.
            std::vector<query::SegmentHits> segments;
            for (const auto& r : readers) {
                segment::OnDemandPostings postings(*r);
                auto kept = query::collect_segment(postings, *q, w.limit);
                // The first collection error ends the whole benchmark, not just this query.
                if (!kept) return state.SkipWithError(kept.error().display().c_str());
                auto hits = std::move(*kept).into_hits();
                // Segments with no hits are left out, and each kept segment carries its
                // doc_id_offset so the merge can map its local document ids to index-wide ones.
                if (!hits.empty()) segments.push_back({r->doc_id_offset, std::move(hits)});
            }
            // The merge keeps the best w.limit hits across all segments.
            auto merged = query::merge_segment_hits(std::move(segments), w.limit);
            benchmark::DoNotOptimize(merged.data());
        }
    }
    finish(state, w);
}

// This runs during static initialisation, before main calls RunSpecifiedBenchmarks, so the
// workload files are read before any flags are parsed.
const bool registered = [] {
    for (const auto& w : read_workloads()) {
        benchmark::RegisterBenchmark(("BM_Search/" + w.name).c_str(), search, w);
        benchmark::RegisterBenchmark(("BM_ReadPostings/" + w.name).c_str(), read_postings, w);
        benchmark::RegisterBenchmark(("BM_Evaluate/" + w.name).c_str(), evaluate, w);
    }
    return true;
}();

}  // namespace

// Scoring and collection: the BM25 loop over one block of postings, and the
// top-k collector fed hits in document order.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "query/bm25.h"
#include "query/collector.h"

namespace {

// Times two scoring costs: BM25 scores for 128 term frequencies with a fixed idf and mean length,
// reported per posting, and a top-k collector offered 100,000 random scores in document order for
// k of 10 and 1,000, reported per hit.
void BM_Bm25Score(benchmark::State& state) {
    std::mt19937 rng(7);
    std::geometric_distribution<uint32_t> tf_dist(0.6);
    std::vector<float> tfs(128);
    // Geometric with p 0.6 plus one gives tf 1 with probability 0.6 and 2 with 0.24, so most
    // postings have tf 1.
    for (float& tf : tfs) tf = static_cast<float>(1 + tf_dist(rng));
    // The idf of a term found in 1,234 of 1,000,000 documents.
    const float idf = quenda::query::bm25_idf(1'000'000, 1'234);
    const float avg_len = 23.5f;
    for (auto _ : state) {
        float sum = 0;
        for (float tf : tfs) sum += quenda::query::bm25_score(tf, avg_len, idf);
        benchmark::DoNotOptimize(sum);
    }
    const auto postings = static_cast<double>(state.iterations() * tfs.size());
    state.SetItemsProcessed(static_cast<int64_t>(postings));
    state.counters["per_posting"] =
        benchmark::Counter(postings, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Bm25Score);

// 100,000 hits with random scores offered to a collector of k.
void BM_TopKCollector(benchmark::State& state) {
    const auto k = static_cast<size_t>(state.range(0));
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> score(0.0f, 20.0f);
    std::vector<float> scores(100'000);
    for (float& s : scores) s = score(rng);
    for (auto _ : state) {
        // A new collector each iteration, so every run starts empty, and sorting the results is
        // timed along with collecting.
        quenda::query::TopKCollector collector(k);
        for (size_t doc = 0; doc < scores.size(); ++doc) {
            collector.collect(static_cast<quenda::query::DocId>(doc), scores[doc]);
        }
        auto hits = std::move(collector).into_sorted_results();
        benchmark::DoNotOptimize(hits.data());
    }
    const auto offered = static_cast<double>(state.iterations() * scores.size());
    state.SetItemsProcessed(static_cast<int64_t>(offered));
    state.counters["per_hit"] = benchmark::Counter(offered, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TopKCollector)->ArgName("k")->Arg(10)->Arg(1000);

}  // namespace

// Decoding posting blocks: the vint pairs of one 128-posting block per
// load_block call, reported per posting.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "structures/block_posting_iterator.h"
#include "structures/block_posting_list.h"

namespace {

using quenda::structures::posting::BlockPostingIterator;
using quenda::structures::posting::BlockPostingList;
using quenda::structures::posting::Posting;

// 64 full blocks whose document gaps average `mean_gap` (so 1-byte vints for
// small gaps, 2 or 3 bytes for large ones) and whose tf is mostly 1.
BlockPostingList make_list(uint32_t mean_gap) {
    std::mt19937 rng(42);
    std::uniform_int_distribution<uint32_t> gap(1, 2 * mean_gap - 1);
    std::geometric_distribution<uint32_t> tf(0.6);
    std::vector<Posting> postings;
    uint32_t doc = 0;
    for (int i = 0; i < 64 * 128; ++i) {
        doc += gap(rng);
        postings.emplace_back(doc, 1 + tf(rng));
    }
    return BlockPostingList::from_posting_list(postings);
}

void BM_LoadBlock(benchmark::State& state) {
    BlockPostingIterator it(make_list(static_cast<uint32_t>(state.range(0))));
    const size_t blocks = it.list.skip.size();
    size_t next = 0;
    int64_t postings = 0;
    for (auto _ : state) {
        it.load_block(next);
        benchmark::DoNotOptimize(it.block.data());
        postings += static_cast<int64_t>(it.block.size());
        next = next + 1 == blocks ? 0 : next + 1;
    }
    state.SetItemsProcessed(postings);
    state.counters["per_posting"] =
        benchmark::Counter(static_cast<double>(postings), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LoadBlock)->ArgName("mean_gap")->Arg(2)->Arg(100)->Arg(10000);

}  // namespace

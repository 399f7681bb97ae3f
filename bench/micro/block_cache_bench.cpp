// A block-cache hit: LockedBlockCache::get on a full cache of 256 blocks (the
// per-segment capacity), keys visited in a scrambled order.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "structures/block_cache.h"

namespace {

void BM_BlockCacheHit(benchmark::State& state) {
    const auto capacity = static_cast<uint64_t>(state.range(0));
    quenda::structures::LockedBlockCache<uint64_t> cache(capacity);
    for (uint64_t i = 0; i < capacity; ++i) {
        cache.insert(i * 4096, std::make_shared<const quenda::Bytes>(4096, uint8_t{1}));
    }
    std::vector<uint64_t> keys;
    for (uint64_t i = 0; i < capacity; ++i) keys.push_back(((i * 97) % capacity) * 4096);
    size_t next = 0;
    for (auto _ : state) {
        auto block = cache.get(keys[next]);
        benchmark::DoNotOptimize(block.get());
        next = next + 1 == keys.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BlockCacheHit)->ArgName("blocks")->Arg(16)->Arg(256);

}  // namespace

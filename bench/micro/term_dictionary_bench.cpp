// The term dictionary's lookup path: a bloom-filter probe, and a whole
// AsyncSSTableReader::get whose block is already cached.
//
// The lookup runs on a real ".terms" file: set QUENDA_BENCH_INDEX to an index
// directory (its first segment's dictionary is used) and QUENDA_BENCH_CORPUS to
// the benchmark's corpus file, whose words become the looked-up keys of the
// field QUENDA_BENCH_FIELD (default 1). scripts/bench sets all of them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "directories/fs_directory.h"
#include "structures/bloom_filter.h"
#include "structures/term_dictionary.h"

namespace {

using quenda::Bytes;
using quenda::structures::sstable::AsyncSSTableReader;
using quenda::structures::sstable::BloomFilter;

void put_u32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_u64(Bytes& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes key_of(uint32_t field, const std::string& term) {
    Bytes key;
    put_u32(key, field);
    key.insert(key.end(), term.begin(), term.end());
    return key;
}

// A filter sized for 100,000 keys at 10 bits each with 7 hashes. Every bit
// set makes each probe run all 7 hashes (a key that is present); a quarter set
// makes most probes stop early (a key that is absent).
void BM_BloomMayContain(benchmark::State& state) {
    const bool all_set = state.range(0) != 0;
    const uint32_t num_bits = 1'000'000;
    const uint32_t num_words = (num_bits + 63) / 64;
    Bytes section;
    put_u32(section, num_bits);
    put_u32(section, 7);
    put_u32(section, num_words);
    std::mt19937_64 rng(3);
    for (uint32_t i = 0; i < num_words; ++i) put_u64(section, all_set ? ~uint64_t{0} : rng() & rng());
    auto bloom = BloomFilter::from_bytes(section);
    if (!bloom) {
        state.SkipWithError(bloom.error().display().c_str());
        return;
    }
    std::vector<Bytes> keys;
    for (int i = 0; i < 1024; ++i) keys.push_back(key_of(1, "term" + std::to_string(i * 7919)));
    size_t next = 0;
    int64_t hits = 0;
    for (auto _ : state) {
        hits += bloom->may_contain(keys[next]) ? 1 : 0;
        next = (next + 1) & 1023;
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BloomMayContain)->ArgName("all_bits_set")->Arg(1)->Arg(0);

std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

// Distinct words of the corpus file's third column, at most `limit`.
std::vector<std::string> corpus_words(const std::string& path, size_t limit) {
    std::ifstream in(path);
    std::set<std::string> words;
    std::string line;
    while (words.size() < limit && std::getline(in, line)) {
        const auto tab = line.rfind('\t');
        if (tab == std::string::npos) continue;
        size_t i = tab + 1;
        while (i < line.size()) {
            const size_t end = std::min(line.find(' ', i), line.size());
            if (end > i) words.insert(line.substr(i, end - i));
            i = end + 1;
        }
    }
    return {words.begin(), words.end()};
}

void BM_SSTableGetCached(benchmark::State& state) {
    const std::string index = env_or("QUENDA_BENCH_INDEX", "");
    const std::string corpus = env_or("QUENDA_BENCH_CORPUS", "");
    if (index.empty() || corpus.empty()) {
        state.SkipWithError("set QUENDA_BENCH_INDEX and QUENDA_BENCH_CORPUS");
        return;
    }
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(index, ec)) {
        if (entry.path().extension() == ".terms") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    if (names.empty()) {
        state.SkipWithError("no .terms file in QUENDA_BENCH_INDEX");
        return;
    }
    const quenda::FsDirectory directory(index);
    auto handle = directory.open_lazy(names.front());
    if (!handle) {
        state.SkipWithError(handle.error().display().c_str());
        return;
    }
    auto reader = AsyncSSTableReader::open(*handle, 256);
    if (!reader) {
        state.SkipWithError(reader.error().display().c_str());
        return;
    }
    const auto field = static_cast<uint32_t>(std::stoul(env_or("QUENDA_BENCH_FIELD", "1")));
    // Keys present in this segment, their blocks loaded into the cache.
    std::vector<Bytes> keys;
    for (const std::string& w : corpus_words(corpus, 20'000)) {
        Bytes key = key_of(field, w);
        auto found = (*reader)->get(key);
        if (found && found->has_value()) keys.push_back(std::move(key));
    }
    if (keys.empty() || (*reader)->block_index.size() > 256) {
        state.SkipWithError("the dictionary's blocks do not fit the cache, or no word was found");
        return;
    }
    std::shuffle(keys.begin(), keys.end(), std::mt19937(5));
    size_t next = 0;
    for (auto _ : state) {
        auto found = (*reader)->get(keys[next]);
        benchmark::DoNotOptimize(found);
        next = next + 1 == keys.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["keys"] = static_cast<double>(keys.size());
    state.counters["blocks"] = static_cast<double>((*reader)->block_index.size());
}
BENCHMARK(BM_SSTableGetCached);

}  // namespace

// ".terms": the open and lookups of keys taken from the file's own indexes
// (so the fuzzer reaches the blocks) and a few fixed ones, each looked up
// twice so the second round is served from the block cache.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "structures/term_dictionary.h"
#include "support/memory_directory.h"

namespace {
// Decompressed blocks may be tens of thousands of times their input; the cap
// keeps a block within the run's memory limit.
constexpr size_t kMaxInput = size_t{8} << 10;
constexpr size_t kMaxProbes = 24;

using quenda::Bytes;

std::vector<Bytes> probe_keys(const quenda::structures::sstable::AsyncSSTableReader& reader) {
    std::vector<Bytes> keys{
        {},            // shorter than any field id
        {0, 0, 0, 0},  // field 0, empty term
        {0, 0, 0, 0, 'e', 'a', 's', 'y'},
        {0xFF, 0xFF, 0xFF, 0xFF, 'z'},
    };
    for (const auto& entry : reader.block_index) {
        if (keys.size() >= kMaxProbes) break;
        keys.push_back(entry.first_key);
        Bytes after = entry.first_key;  // sorts right after the first key
        after.push_back(0);
        keys.push_back(std::move(after));
    }
    for (const auto& entry : reader.sparse_index) {
        if (keys.size() >= kMaxProbes + 8) break;
        keys.push_back(entry.key);
    }
    return keys;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quenda;
    if (size > kMaxInput) return -1;
    auto reader = structures::sstable::AsyncSSTableReader::open(testing::memory_file({data, size}).handle, 2);
    if (!reader) return 0;
    const auto keys = probe_keys(**reader);
    for (int round = 0; round < 2; ++round) {
        for (const auto& key : keys) {
            auto found = (*reader)->get(key);
            if (found && *found) (void)(*found)->decode_inline();
        }
    }
    return 0;
}

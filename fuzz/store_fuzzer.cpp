// ".store": the open and lookups of ids around the footer's count and each
// block's first and last document, each fetched twice so the second comes
// from the block cache.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "require.h"
#include "segment/store_reader.h"
#include "support/memory_directory.h"

namespace {
// Decompressed blocks may be tens of thousands of times their input; the cap
// keeps a block within the run's memory limit.
constexpr size_t kMaxInput = size_t{8} << 10;
constexpr size_t kMaxEntries = 8;

std::vector<uint32_t> probe_ids(const quenda::segment::AsyncStoreReader& store) {
    std::vector<uint32_t> ids{0, 1, 2, store.num_docs - 1, store.num_docs, 0xFFFFFFFFu};
    for (size_t i = 0; i < store.index.size() && i < kMaxEntries; ++i) {
        const auto& entry = store.index[i];
        ids.push_back(entry.first_doc);
        ids.push_back(entry.first_doc + entry.num_docs - 1);  // wraps like the lookup does
        ids.push_back(entry.first_doc + entry.num_docs);
    }
    return ids;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quenda;
    if (size > kMaxInput) return -1;
    auto store = segment::AsyncStoreReader::open(testing::memory_file({data, size}).handle, 2);
    if (!store) return 0;
    for (int round = 0; round < 2; ++round) {
        for (uint32_t id : probe_ids(**store)) {
            auto doc = (*store)->get(id);
            if (id >= (*store)->num_docs) fuzz::require(doc && !*doc, "an id past num_docs was answered");
        }
    }
    return 0;
}

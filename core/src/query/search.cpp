#include "query/search.h"

#include "query/stable_sort.h"

namespace quenda::query {

EngineResult<std::vector<ScoredDoc>> search_index(const index::Index& index, const Query& query, uint64_t limit) {
    index::SegmentReaders readers = index.segment_readers();
    std::vector<ScoredDoc> merged;
    for (auto& reader : readers) {
        QUENDA_TRY_ASSIGN(auto hits, search_segment(*reader, query, static_cast<size_t>(limit)));
        for (const ScoredDoc& hit : hits) merged.push_back({reader->doc_id_offset + hit.doc_id, hit.score});
        reader.reset();  // let go of each reader as soon as its segment is done
    }
    // Score alone; equal or unordered scores keep their appended order.
    stable_sort_by(merged, [](const ScoredDoc& a, const ScoredDoc& b) { return a.score > b.score; });
    if (merged.size() > limit) merged.resize(static_cast<size_t>(limit));
    return merged;
}

}  // namespace quenda::query

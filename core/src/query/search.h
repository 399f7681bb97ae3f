// Searching a whole index: each segment of a snapshot searched in order, local
// ids shifted by the segment's offset (32-bit wrap), the merged hits stably
// sorted by score alone and cut to the limit.
#pragma once

#include <cstdint>
#include <vector>

#include "error/error.h"
#include "index/index.h"
#include "query/collector.h"
#include "query/traits.h"

namespace quenda::query {

// The best `limit` hits of the whole index, with global ids, best first.
EngineResult<std::vector<ScoredDoc>> search_index(const index::Index& index, const Query& query, uint64_t limit);

// One segment's kept hits in the collector's own order, not yet sorted.
struct SegmentHits {
    uint32_t doc_id_offset;
    std::vector<ScoredDoc> hits;
};

// The merge of search_index: each segment's hits in result order, appended in
// segment order with their offsets added, stably sorted by score alone and
// cut to `limit`.
std::vector<ScoredDoc> merge_segment_hits(std::vector<SegmentHits> segments, uint64_t limit);

}  // namespace quenda::query

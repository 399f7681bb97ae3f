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

}  // namespace quenda::query

// Top-k collection and the search of one segment. The collector keeps the best
// `k` hits in a binary heap whose top is the hit that leaves first: the lowest
// score, and among equal (or unordered) scores the highest doc id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "query/traits.h"

namespace quenda::query {

// One hit. Its id is local to the segment in a segment's results and global
// (the segment's offset added) in an index's.
struct ScoredDoc {
    DocId doc_id;
    float score;

    friend bool operator==(const ScoredDoc&, const ScoredDoc&) = default;
};

// Result order: higher score first; equal or unordered scores by lower doc id.
inline bool comes_before(const ScoredDoc& a, const ScoredDoc& b) {
    if (a.score > b.score) return true;
    if (a.score < b.score) return false;
    return a.doc_id < b.doc_id;
}

class TopKCollector {
public:
    explicit TopKCollector(size_t k);

    // Offers a hit: kept while fewer than k are held, else only when its
    // score beats the lowest kept one.
    void collect(DocId doc_id, float score);

    // The kept hits in result order.
    std::vector<ScoredDoc> into_sorted_results() &&;

    size_t size() const { return heap_.size(); }

private:
    // The binary heap's two steps: add at the end and sift up; remove the
    // top (the hole sinks to a leaf, the last hit fills it and sifts up).
    // pop needs a non-empty heap.
    void push(const ScoredDoc& hit);
    void pop();
    void sift_up(size_t i);

    std::vector<ScoredDoc> heap_;
    size_t k_;
};

// Runs `query` over one segment and returns its best `limit` hits in result
// order (segment-local ids). The scorer is made and walked also for limit 0.
// With `postings`, the scorer takes its posting lists from there
// (Query::scorer with postings).
EngineResult<std::vector<ScoredDoc>> search_segment(const segment::AsyncSegmentReader& reader, const Query& query,
                                                    size_t limit, segment::SegmentPostings* postings = nullptr);

}  // namespace quenda::query

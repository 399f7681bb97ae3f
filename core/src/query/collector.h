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
    void collect(DocId doc_id, float score) {
        // Most hits of a long walk are dropped by this one comparison.
        if (heap_ordered_ && heap_.size() >= k_ && (heap_.empty() || !(score > heap_.front().score))) return;
        keep(doc_id, score);
    }

    // The kept hits in result order.
    std::vector<ScoredDoc> into_sorted_results() &&;

    // The kept hits as the heap holds them (the order into_sorted_results
    // starts its stable sort from).
    std::vector<ScoredDoc> into_hits() && { return std::move(heap_); }

    size_t limit() const { return k_; }

    // Whether collect would drop every hit scoring at most `bound` (no NaN).
    bool drops_at_most(float bound) const {
        return heap_ordered_ && heap_.size() >= k_ && (heap_.empty() || bound <= heap_.front().score);
    }

    // Takes over hits a TopKSelector kept for this collector's limit, when
    // nothing was collected yet: the same hits collect would have kept, in
    // an order of their own (no two of them tie, so every order sorts the
    // same). They are arranged as a heap only if more hits are collected.
    void adopt(std::vector<ScoredDoc> hits);

    size_t size() const { return heap_.size(); }

private:
    // collect() for a hit the quick look did not drop.
    void keep(DocId doc_id, float score);

    // The binary heap's two steps: add at the end and sift up; remove the
    // top (the hole sinks to a leaf, the last hit fills it and sifts up).
    // pop needs a non-empty heap.
    void push(const ScoredDoc& hit);
    void pop();
    void sift_up(size_t i);

    std::vector<ScoredDoc> heap_;
    size_t k_;
    bool heap_ordered_ = true;  // false after adopt until the next collect
};

// The hits a TopKCollector keeps, for hits offered in strictly ascending id
// order with no NaN score, kept faster. For such hits the collector's rule
// (kept while fewer than k are held, else only above the lowest kept score)
// keeps exactly the first k of the result order: a later hit with an equal
// score has the higher id, so it comes after the kept one. The selector keeps
// every hit above the k-th best score it has seen so far at its last count,
// a bound that never passes the collector's, and at the end the first k of
// what it kept, which holds the first k of all.
class TopKSelector {
public:
    // Below this limit the collector's heap is a few levels deep and costs
    // less than the selector's cuts.
    static constexpr size_t kWorthFrom = 32;

    explicit TopKSelector(size_t k);

    void offer(DocId doc_id, float score) {
        if (score > threshold_ || !full_) {
            hits_.push_back({doc_id, score});
            if (hits_.size() == capacity_) keep_first_k();
        }
    }

    // Whether offer would drop every hit scoring at most `bound` (no NaN).
    bool drops_at_most(float bound) const { return full_ && bound <= threshold_; }

    // The first k hits of the result order, in ascending id order.
    std::vector<ScoredDoc> into_hits() &&;

private:
    // Cuts the hits to the first k of the result order and raises the bound
    // to the k-th one's score.
    void keep_first_k();

    std::vector<ScoredDoc> hits_;  // in the order offered: ascending ids
    std::vector<float> scores_;    // room to find the k-th best score in
    size_t k_;
    size_t capacity_;  // hits held before they are cut back to k
    float threshold_ = 0.0f;
    bool full_ = false;  // k hits were kept at the last cut: threshold_ applies
};

// Runs `query` over one segment and returns its best `limit` hits in result
// order (segment-local ids). The scorer is made and walked also for limit 0.
// The first form looks each posting list up when the scorer asks for it; the
// second has the scorer take them from `postings`.
EngineResult<std::vector<ScoredDoc>> search_segment(const segment::AsyncSegmentReader& reader, const Query& query,
                                                    size_t limit);
EngineResult<std::vector<ScoredDoc>> search_segment(segment::PostingSource& postings, const Query& query, size_t limit);

// search_segment before the sort: the collector that kept the hits.
EngineResult<TopKCollector> collect_segment(segment::PostingSource& postings, const Query& query, size_t limit);

}  // namespace quenda::query

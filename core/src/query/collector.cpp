#include "query/collector.h"

#include <algorithm>
#include <utility>

#include "query/stable_sort.h"

namespace quenda::query {
namespace {

// Eviction order: `a` leaves before `b`.
bool leaves_before(const ScoredDoc& a, const ScoredDoc& b) {
    if (a.score < b.score) return true;
    if (a.score > b.score) return false;
    return a.doc_id > b.doc_id;
}

// The caller may ask for any limit; room is reserved up to a bound and the
// heap grows past it only as hits arrive.
constexpr size_t kMaxReserved = 1 << 16;

}  // namespace

TopKCollector::TopKCollector(size_t k) : k_(k) { heap_.reserve(std::min(k, kMaxReserved) + 1); }

void TopKCollector::collect(DocId doc_id, float score) {
    if (heap_.size() < k_) {
        push({doc_id, score});
    } else if (!heap_.empty() && score > heap_.front().score) {
        // Remove the top, then add the new hit: with NaN scores the eviction
        // order is not transitive, and replacing the top in place would keep
        // a different set of hits.
        pop();
        push({doc_id, score});
    }
}

void TopKCollector::push(const ScoredDoc& hit) {
    heap_.push_back(hit);
    sift_up(heap_.size() - 1);
}

void TopKCollector::sift_up(size_t i) {
    while (i > 0) {
        const size_t parent = (i - 1) / 2;
        if (!leaves_before(heap_[i], heap_[parent])) break;
        std::swap(heap_[parent], heap_[i]);
        i = parent;
    }
}

void TopKCollector::pop() {
    // The classic removal: the hole at the root sinks to a leaf along the
    // children that leave first (the right one unless the left strictly leaves
    // before it), the last hit fills the hole and sifts up from there.
    const ScoredDoc last = heap_.back();
    heap_.pop_back();
    const size_t n = heap_.size();
    if (n == 0) return;
    size_t hole = 0;
    size_t child = 1;
    while (child + 1 < n) {
        if (!leaves_before(heap_[child], heap_[child + 1])) ++child;
        heap_[hole] = heap_[child];
        hole = child;
        child = 2 * hole + 1;
    }
    if (child == n - 1) {
        heap_[hole] = heap_[child];
        hole = child;
    }
    heap_[hole] = last;
    sift_up(hole);
}

std::vector<ScoredDoc> TopKCollector::into_sorted_results() && {
    std::vector<ScoredDoc> hits = std::move(heap_);
    stable_sort_by(hits, comes_before);
    return hits;
}

EngineResult<std::vector<ScoredDoc>> search_segment(const segment::AsyncSegmentReader& reader, const Query& query,
                                                    size_t limit, segment::SegmentPostings* postings) {
    QUENDA_TRY_ASSIGN(std::unique_ptr<Scorer> scorer,
                      postings != nullptr ? query.scorer(reader, *postings) : query.scorer(reader));
    TopKCollector collector(limit);
    scorer->for_each_remaining([&collector](DocId d, float score) { collector.collect(d, score); });
    scorer.reset();
    return std::move(collector).into_sorted_results();
}

}  // namespace quenda::query

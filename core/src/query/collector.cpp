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
    size_t i = heap_.size() - 1;
    while (i > 0) {
        const size_t parent = (i - 1) / 2;
        if (!leaves_before(heap_[i], heap_[parent])) break;
        std::swap(heap_[parent], heap_[i]);
        i = parent;
    }
}

void TopKCollector::pop() {
    heap_.front() = heap_.back();
    heap_.pop_back();
    const size_t n = heap_.size();
    size_t i = 0;
    for (;;) {
        // The child that leaves first moves up while it leaves before the node.
        size_t child = 2 * i + 1;
        if (child >= n) return;
        if (child + 1 < n && leaves_before(heap_[child + 1], heap_[child])) ++child;
        if (!leaves_before(heap_[child], heap_[i])) return;
        std::swap(heap_[i], heap_[child]);
        i = child;
    }
}

std::vector<ScoredDoc> TopKCollector::into_sorted_results() && {
    std::vector<ScoredDoc> hits = std::move(heap_);
    stable_sort_by(hits, comes_before);
    return hits;
}

EngineResult<std::vector<ScoredDoc>> search_segment(const segment::AsyncSegmentReader& reader, const Query& query,
                                                    size_t limit) {
    QUENDA_TRY_ASSIGN(std::unique_ptr<Scorer> scorer, query.scorer(reader));
    TopKCollector collector(limit);
    scorer->for_each_remaining([&collector](DocId d, float score) { collector.collect(d, score); });
    scorer.reset();
    return std::move(collector).into_sorted_results();
}

}  // namespace quenda::query

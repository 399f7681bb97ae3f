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
        heap_.push_back({doc_id, score});
        sift_up(heap_.size() - 1);
    } else if (!heap_.empty() && score > heap_.front().score) {
        heap_.front() = {doc_id, score};
        sift_down(0);
    }
}

void TopKCollector::sift_up(size_t i) {
    while (i > 0) {
        size_t parent = (i - 1) / 2;
        if (leaves_before(heap_[i], heap_[parent])) std::swap(heap_[parent], heap_[i]);
        else break;
        i = parent;
    }
}

void TopKCollector::sift_down(size_t i) {
    const size_t n = heap_.size();
    for (;;) {
        size_t top = i;
        size_t left = 2 * i + 1, right = left + 1;
        if (left < n && leaves_before(heap_[left], heap_[top])) top = left;
        if (right < n && leaves_before(heap_[right], heap_[top])) top = right;
        if (top == i) return;
        std::swap(heap_[i], heap_[top]);
        i = top;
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

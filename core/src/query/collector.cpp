#include "query/collector.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

#include "query/stable_sort.h"
#include "segment/posting_source.h"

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

void TopKCollector::keep(DocId doc_id, float score) {
    if (!heap_ordered_) {
        // Adopted hits have no NaN score: the eviction order is a strict weak
        // order there.
        std::make_heap(heap_.begin(), heap_.end(),
                       [](const ScoredDoc& a, const ScoredDoc& b) { return leaves_before(b, a); });
        heap_ordered_ = true;
        if (heap_.size() >= k_ && (heap_.empty() || !(score > heap_.front().score))) return;
    }
    if (heap_.size() < k_) {
        push({doc_id, score});
    } else {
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

void TopKCollector::adopt(std::vector<ScoredDoc> hits) {
    heap_ = std::move(hits);
    heap_ordered_ = false;
}

TopKSelector::TopKSelector(size_t k) : k_(k) {
    // Twice the limit between cuts; a limit too large to double is never cut
    // (no segment offers that many hits). Room grows as hits arrive.
    capacity_ = k <= (size_t{1} << 40) ? 2 * k : 0;
    full_ = k == 0;
    threshold_ = k == 0 ? std::numeric_limits<float>::infinity() : 0.0f;
}

void TopKSelector::keep_first_k() {
    if (k_ == 0) hits_.clear();
    if (hits_.size() <= k_) return;
    // The k-th best score counted with repeats; of the hits that hold it,
    // those with the lowest ids come first in the result order, and the
    // hits are in ascending id order: keep the earliest ones.
    scores_.resize(hits_.size());
    for (size_t i = 0; i < hits_.size(); ++i) scores_[i] = hits_[i].score;
    const auto kth = scores_.begin() + static_cast<ptrdiff_t>(k_ - 1);
    std::nth_element(scores_.begin(), kth, scores_.end(), std::greater<float>());
    const float cut = *kth;
    size_t above = 0;
    for (const auto& hit : hits_) above += hit.score > cut ? 1 : 0;
    size_t equal_room = k_ - above;
    size_t kept = 0;
    for (const auto& hit : hits_) {
        if (hit.score > cut) {
            hits_[kept++] = hit;
        } else if (hit.score == cut && equal_room > 0) {
            --equal_room;
            hits_[kept++] = hit;
        }
    }
    hits_.resize(kept);
    threshold_ = cut;
    full_ = true;
}

std::vector<ScoredDoc> TopKSelector::into_hits() && {
    keep_first_k();
    return std::move(hits_);
}

std::vector<ScoredDoc> TopKCollector::into_sorted_results() && {
    std::vector<ScoredDoc> hits = std::move(heap_);
    stable_sort_by(hits, comes_before);
    return hits;
}

EngineResult<TopKCollector> collect_segment(segment::PostingSource& postings, const Query& query, size_t limit) {
    QUENDA_TRY_ASSIGN(std::unique_ptr<Scorer> scorer, query.scorer(postings));
    TopKCollector collector(limit);
    scorer->collect_remaining(collector);
    scorer.reset();
    return collector;
}

void Scorer::collect_remaining(TopKCollector& collector) {
    for_each_remaining([&collector](DocId d, float score) { collector.collect(d, score); });
}

EngineResult<std::vector<ScoredDoc>> search_segment(const segment::AsyncSegmentReader& reader, const Query& query,
                                                    size_t limit) {
    segment::OnDemandPostings postings(reader);
    return search_segment(postings, query, limit);
}

EngineResult<std::vector<ScoredDoc>> search_segment(segment::PostingSource& postings, const Query& query,
                                                    size_t limit) {
    QUENDA_TRY_ASSIGN(TopKCollector collector, collect_segment(postings, query, limit));
    return std::move(collector).into_sorted_results();
}

}  // namespace quenda::query

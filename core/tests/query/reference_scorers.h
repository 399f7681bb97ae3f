// The term scorer and the collector as their contracts' written steps have
// them, without any of the library's shortcuts, and a forwarding scorer that
// makes a boolean scorer take its plain walk: the references the faster paths
// are compared against.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "query/bm25.h"
#include "query/collector.h"
#include "query/stable_sort.h"
#include "query/traits.h"
#include "structures/block_posting_iterator.h"

namespace quenda::query::testing {

// The term scorer step by step: every seek scans the skip entries one by one
// from the first block, every score is computed afresh. After running off a
// block whose skip entry promised the target, the scan goes on from the block
// just loaded (the library's way of making such a seek end).
class StepwiseTermScorer final : public Scorer {
public:
    StepwiseTermScorer(structures::posting::BlockPostingList list, float idf, float avg_field_len)
        : it_(std::move(list)), idf_(idf), avg_field_len_(avg_field_len) {}

    DocId doc() const override { return has_current() ? it_.block[it_.position].first : TERMINATED; }

    float score() const override {
        const float tf = has_current() ? static_cast<float>(it_.block[it_.position].second) : 0.0f;
        return bm25_score(tf, avg_field_len_, idf_);
    }

    DocId advance() override {
        if (it_.exhausted) return TERMINATED;
        ++it_.position;
        if (it_.position < it_.block.size()) return it_.block[it_.position].first;
        it_.load_block(it_.current_block + 1);
        if (it_.exhausted) return TERMINATED;
        return doc();
    }

    DocId seek(DocId target) override {
        if (it_.exhausted) return TERMINATED;
        size_t from = 0;
        for (;;) {
            size_t found = from;
            while (found < it_.list.skip.size() && it_.list.skip[found].last_doc < target) ++found;
            if (found == it_.list.skip.size()) {
                it_.exhausted = true;
                return TERMINATED;
            }
            if (found != it_.current_block) it_.load_block(found);
            while (it_.position < it_.block.size()) {
                if (it_.block[it_.position].first >= target) return it_.block[it_.position].first;
                ++it_.position;
            }
            it_.load_block(it_.current_block + 1);
            if (it_.exhausted) return TERMINATED;
            from = it_.current_block;
        }
    }

    uint32_t size_hint() const override { return 0; }

    const structures::posting::BlockPostingIterator& iterator() const { return it_; }

private:
    bool has_current() const { return !it_.exhausted && it_.position < it_.block.size(); }

    structures::posting::BlockPostingIterator it_;
    float idf_;
    float avg_field_len_;
};

// Hands every call on to another scorer. It is not a term scorer, so a
// boolean scorer over such clauses takes its plain walk through the Scorer
// interface; its own walk is the interface's doc/score/advance loop.
class Forwarding final : public Scorer {
public:
    explicit Forwarding(std::unique_ptr<Scorer> inner) : inner_(std::move(inner)) {}
    DocId doc() const override { return inner_->doc(); }
    float score() const override { return inner_->score(); }
    DocId advance() override { return inner_->advance(); }
    DocId seek(DocId target) override { return inner_->seek(target); }
    uint32_t size_hint() const override { return inner_->size_hint(); }

private:
    std::unique_ptr<Scorer> inner_;
};

// The collector's written steps: a binary heap under the eviction order; a
// full collector removes its top (the hole sinks to a leaf along the child
// that leaves first, the right one unless the left strictly leaves before it;
// the last hit fills the hole and sifts up) and then adds the new hit; the
// kept hits are sorted by the library's stable merge sort. Written out, not
// std::pop_heap: with NaN scores the order is not a strict weak order, which
// the standard heap functions require (its debug mode refuses such a heap).
class ReferenceCollector {
public:
    explicit ReferenceCollector(size_t k) : k_(k) {}

    void collect(DocId doc_id, float score) {
        if (heap_.size() < k_) {
            push({doc_id, score});
        } else if (!heap_.empty() && score > heap_.front().score) {
            pop();
            push({doc_id, score});
        }
    }

    std::vector<ScoredDoc> into_sorted_results() && {
        stable_sort_by(heap_, comes_before);
        return std::move(heap_);
    }

private:
    static bool leaves_before(const ScoredDoc& a, const ScoredDoc& b) {
        if (a.score < b.score) return true;
        if (a.score > b.score) return false;
        return a.doc_id > b.doc_id;
    }

    void push(const ScoredDoc& hit) {
        heap_.push_back(hit);
        sift_up(heap_.size() - 1);
    }

    void sift_up(size_t i) {
        while (i > 0) {
            const size_t parent = (i - 1) / 2;
            if (!leaves_before(heap_[i], heap_[parent])) break;
            std::swap(heap_[parent], heap_[i]);
            i = parent;
        }
    }

    void pop() {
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

    std::vector<ScoredDoc> heap_;
    size_t k_;
};

}  // namespace quenda::query::testing

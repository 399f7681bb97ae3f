#include "query/boolean.h"

#include <algorithm>

namespace quenda::query {
namespace {

DocId lowest_doc(const std::vector<std::unique_ptr<Scorer>>& scorers) {
    DocId lowest = TERMINATED;
    for (const auto& s : scorers) lowest = std::min(lowest, s->doc());
    return lowest;
}

}  // namespace

BooleanScorer::BooleanScorer(std::vector<std::unique_ptr<Scorer>> must, std::vector<std::unique_ptr<Scorer>> should,
                             std::vector<std::unique_ptr<Scorer>> must_not)
    : must_(std::move(must)), should_(std::move(should)), must_not_(std::move(must_not)) {
    find_next_match();
}

DocId BooleanScorer::find_next_match() {
    if (must_.empty() && should_.empty()) return doc_ = TERMINATED;
    for (;;) {
        DocId target;
        if (!must_.empty()) {
            target = floor_;
            for (const auto& s : must_) target = std::max(target, s->doc());
            if (target == TERMINATED) return doc_ = TERMINATED;
            // Leapfrog: seek every must scorer to the target; a later document
            // becomes the new target and the pass restarts.
            for (size_t i = 0; i < must_.size();) {
                DocId d = must_[i]->seek(target);
                if (d == TERMINATED) return doc_ = TERMINATED;
                if (d > target) {
                    target = d;
                    i = 0;
                } else {
                    ++i;
                }
            }
        } else {
            target = lowest_doc(should_);
            if (target < floor_) {
                for (const auto& s : should_) {
                    if (s->doc() < floor_) s->seek(floor_);
                }
                target = lowest_doc(should_);
            }
            if (target == TERMINATED) return doc_ = TERMINATED;
        }

        bool excluded = false;
        for (const auto& s : must_not_) {
            if (s->seek(target) == target) {
                excluded = true;
                break;
            }
        }
        if (!excluded) {
            if (!must_.empty()) {
                for (const auto& s : should_) {
                    if (s->doc() < target) s->seek(target);
                }
            }
            return doc_ = target;
        }
        floor_ = target + 1;  // target is a real document, below TERMINATED
        if (!must_.empty()) {
            for (const auto& s : must_) s->advance();
        } else {
            for (const auto& s : should_) {
                if (s->doc() <= target) s->seek(target + 1);
            }
        }
    }
}

DocId BooleanScorer::advance() {
    if (doc_ == TERMINATED) return TERMINATED;
    floor_ = doc_ + 1;
    if (!must_.empty()) {
        for (const auto& s : must_) s->advance();
    } else {
        for (const auto& s : should_) {
            if (s->doc() == doc_) s->advance();
        }
    }
    return find_next_match();
}

DocId BooleanScorer::seek(DocId target) {
    floor_ = target;
    for (const auto& s : must_) s->seek(target);
    for (const auto& s : should_) s->seek(target);
    return find_next_match();
}

float BooleanScorer::score() const {
    float sum = 0.0f;
    for (const auto& s : must_) {
        if (s->doc() == doc_) sum += s->score();
    }
    for (const auto& s : should_) {
        if (s->doc() == doc_) sum += s->score();
    }
    return sum;
}

uint32_t BooleanScorer::size_hint() const {
    if (!must_.empty()) {
        uint32_t hint = must_.front()->size_hint();
        for (const auto& s : must_) hint = std::min(hint, s->size_hint());
        return hint;
    }
    uint32_t sum = 0;
    for (const auto& s : should_) sum += s->size_hint();  // wraps like the counts it adds
    return sum;
}

BooleanQuery BooleanQuery::must(std::unique_ptr<Query> query) && {
    must_.push_back(std::move(query));
    return std::move(*this);
}

BooleanQuery BooleanQuery::should(std::unique_ptr<Query> query) && {
    should_.push_back(std::move(query));
    return std::move(*this);
}

BooleanQuery BooleanQuery::must_not(std::unique_ptr<Query> query) && {
    must_not_.push_back(std::move(query));
    return std::move(*this);
}

EngineResult<std::unique_ptr<Scorer>> BooleanQuery::scorer(const segment::AsyncSegmentReader& reader) const {
    return make_scorer([&reader](const Query& clause) { return clause.scorer(reader); });
}

void BooleanQuery::plan_postings(std::vector<segment::PostingLookup>& plan) const {
    for (const auto* clauses : {&must_, &should_, &must_not_}) {
        for (const auto& clause : *clauses) clause->plan_postings(plan);
    }
}

EngineResult<std::unique_ptr<Scorer>> BooleanQuery::scorer(const segment::AsyncSegmentReader& reader,
                                                           segment::SegmentPostings& postings) const {
    return make_scorer([&](const Query& clause) { return clause.scorer(reader, postings); });
}

template <class ClauseScorer>
EngineResult<std::unique_ptr<Scorer>> BooleanQuery::make_scorer(ClauseScorer clause_scorer) const {
    auto make_all = [&clause_scorer](const std::vector<std::unique_ptr<Query>>& clauses,
                                     std::vector<std::unique_ptr<Scorer>>& out) -> EngineResult<void> {
        out.reserve(clauses.size());
        for (const auto& clause : clauses) {
            QUENDA_TRY_ASSIGN(auto s, clause_scorer(*clause));
            out.push_back(std::move(s));
        }
        return {};
    };
    std::vector<std::unique_ptr<Scorer>> must, should, must_not;
    QUENDA_TRY(make_all(must_, must));
    QUENDA_TRY(make_all(should_, should));
    QUENDA_TRY(make_all(must_not_, must_not));
    return std::unique_ptr<Scorer>(
        std::make_unique<BooleanScorer>(std::move(must), std::move(should), std::move(must_not)));
}

EngineResult<uint32_t> BooleanQuery::count_estimate(const segment::AsyncSegmentReader& reader) const {
    if (!must_.empty()) {
        uint32_t smallest = UINT32_MAX;
        for (const auto& clause : must_) {
            QUENDA_TRY_ASSIGN(uint32_t n, clause->count_estimate(reader));
            smallest = std::min(smallest, n);
        }
        return smallest;
    }
    uint32_t sum = 0;
    for (const auto& clause : should_) {
        QUENDA_TRY_ASSIGN(uint32_t n, clause->count_estimate(reader));
        sum += n;
    }
    return sum;
}

}  // namespace quenda::query

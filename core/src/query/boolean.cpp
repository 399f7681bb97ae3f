#include "query/boolean.h"

#include <algorithm>
#include <cmath>

#include "query/bm25.h"
#include "query/collector.h"
#include "query/set_walk.h"
#include "query/term.h"
#include "query/term_clause.h"

namespace quenda::query {

// The walk below is written once over any clause type with doc, seek, advance
// and score; the plain instantiation goes through the Scorer interface, the
// other calls term scorers directly. Both make the same calls in the same
// order, so they visit the same matches with the same scores on any postings.
namespace {

DocId doc_of(const std::unique_ptr<Scorer>& s) { return s->doc(); }
DocId seek_of(const std::unique_ptr<Scorer>& s, DocId target) { return s->seek(target); }
DocId advance_of(const std::unique_ptr<Scorer>& s) { return s->advance(); }
float score_of(const std::unique_ptr<Scorer>& s) { return s->score(); }

DocId doc_of(const TermClause& c) { return c.scorer->doc(); }
DocId seek_of(TermClause& c, DocId target) { return c.scorer->seek(target); }
DocId advance_of(TermClause& c) { return c.scorer->advance(); }
float score_of(const TermClause& c) { return c.memo(c.scorer->current_tf()); }

// Each term score lies within 2.2 times its idf: with idfs up to this, no
// sum of a billion of them overflows.
constexpr float kLargestSummedIdf = 1e28f;

template <class Clause>
DocId lowest_doc(const std::vector<Clause>& scorers) {
    DocId lowest = TERMINATED;
    for (const auto& s : scorers) lowest = std::min(lowest, doc_of(s));
    return lowest;
}

// The clause scorers of one boolean scorer, and its floor: the smallest id
// the next match may have. Well-formed postings always reach it by
// themselves; postings out of order or repeated across blocks can send a
// clause back, and the floor keeps every walk moving forward.
template <class Clause>
struct Walk {
    std::vector<Clause>& must;
    std::vector<Clause>& should;
    std::vector<Clause>& must_not;
    DocId& floor;

    DocId find_next_match() {
        if (must.empty() && should.empty()) return TERMINATED;
        for (;;) {
            DocId target;
            if (!must.empty()) {
                target = floor;
                for (const auto& s : must) target = std::max(target, doc_of(s));
                if (target == TERMINATED) return TERMINATED;
                // Leapfrog: seek every must scorer to the target; a later
                // document becomes the new target and the pass restarts.
                for (size_t i = 0; i < must.size();) {
                    const DocId d = seek_of(must[i], target);
                    if (d == TERMINATED) return TERMINATED;
                    if (d > target) {
                        target = d;
                        i = 0;
                    } else {
                        ++i;
                    }
                }
            } else {
                target = lowest_doc(should);
                if (target < floor) {
                    for (auto& s : should) {
                        if (doc_of(s) < floor) seek_of(s, floor);
                    }
                    target = lowest_doc(should);
                }
                if (target == TERMINATED) return TERMINATED;
            }

            bool excluded = false;
            for (auto& s : must_not) {
                if (seek_of(s, target) == target) {
                    excluded = true;
                    break;
                }
            }
            if (!excluded) {
                if (!must.empty()) {
                    for (auto& s : should) {
                        if (doc_of(s) < target) seek_of(s, target);
                    }
                }
                return target;
            }
            floor = target + 1;  // target is a real document, below TERMINATED
            if (!must.empty()) {
                for (auto& s : must) advance_of(s);
            } else {
                for (auto& s : should) {
                    if (doc_of(s) <= target) seek_of(s, target + 1);
                }
            }
        }
    }

    DocId advance(DocId doc) {
        if (doc == TERMINATED) return TERMINATED;
        floor = doc + 1;
        if (!must.empty()) {
            for (auto& s : must) advance_of(s);
        } else {
            for (auto& s : should) {
                if (doc_of(s) == doc) advance_of(s);
            }
        }
        return find_next_match();
    }

    DocId seek(DocId target) {
        floor = target;
        for (auto& s : must) seek_of(s, target);
        for (auto& s : should) seek_of(s, target);
        return find_next_match();
    }
};

// The sum of the scores of the must and then the should scorers on `doc`.
template <class Clause>
float score_sum(const std::vector<Clause>& must, const std::vector<Clause>& should, DocId doc) {
    float sum = 0.0f;
    for (const auto& s : must) {
        if (doc_of(s) == doc) sum += score_of(s);
    }
    for (const auto& s : should) {
        if (doc_of(s) == doc) sum += score_of(s);
    }
    return sum;
}

}  // namespace

struct BooleanScorer::TermClauses {
    std::vector<TermClause> must, should, must_not;
    // Every score the walk gives is a number: each scoring clause's is, and
    // its idf is small enough that no sum of them reaches infinity.
    bool scores_are_numbers = false;

    // The term clauses of the three lists, or nothing when a must clause is
    // not a term scorer or another clause is neither a term nor an empty one.
    static std::unique_ptr<TermClauses> of(const std::vector<ClauseScorer>& must,
                                           const std::vector<ClauseScorer>& should,
                                           const std::vector<ClauseScorer>& must_not) {
        auto out = std::make_unique<TermClauses>();
        const auto take = [](const std::vector<ClauseScorer>& from, std::vector<TermClause>& to, bool empty_allowed) {
            to.reserve(from.size());
            for (const auto& s : from) {
                if (TermScorer* term = s.term()) {
                    to.push_back({term, term->score_memo()});
                } else if (!empty_allowed || !s.empty()) {
                    return false;
                }
            }
            return true;
        };
        if (!take(must, out->must, false) || !take(should, out->should, true) || !take(must_not, out->must_not, true))
            return nullptr;
        // Empty should scorers never supply a candidate and add nothing, empty
        // must_not scorers never exclude: leaving them out changes no answer,
        // also when no should clause remains (no candidate either way).
        out->scores_are_numbers = true;
        for (const auto* clauses : {&out->must, &out->should}) {
            for (const auto& c : *clauses) {
                out->scores_are_numbers = out->scores_are_numbers && c.scorer->scores_are_numbers() &&
                                          std::fabs(c.scorer->idf) <= kLargestSummedIdf;
            }
        }
        return out;
    }
};

namespace {

std::vector<std::unique_ptr<Scorer>> scorers_of(std::vector<ClauseScorer> clauses) {
    std::vector<std::unique_ptr<Scorer>> out;
    out.reserve(clauses.size());
    for (auto& c : clauses) out.push_back(std::move(c).into_scorer());
    return out;
}

}  // namespace

BooleanScorer::BooleanScorer(std::vector<ClauseScorer> must, std::vector<ClauseScorer> should,
                             std::vector<ClauseScorer> must_not)
    : terms_(TermClauses::of(must, should, must_not)) {
    must_ = scorers_of(std::move(must));
    should_ = scorers_of(std::move(should));
    must_not_ = scorers_of(std::move(must_not));
    find_next_match();
}

BooleanScorer::~BooleanScorer() = default;

DocId BooleanScorer::find_next_match() {
    if (terms_)
        return doc_ = Walk<TermClause>{terms_->must, terms_->should, terms_->must_not, floor_}.find_next_match();
    return doc_ = Walk<std::unique_ptr<Scorer>>{must_, should_, must_not_, floor_}.find_next_match();
}

DocId BooleanScorer::advance() {
    if (terms_) return doc_ = Walk<TermClause>{terms_->must, terms_->should, terms_->must_not, floor_}.advance(doc_);
    return doc_ = Walk<std::unique_ptr<Scorer>>{must_, should_, must_not_, floor_}.advance(doc_);
}

DocId BooleanScorer::seek(DocId target) {
    if (terms_) return doc_ = Walk<TermClause>{terms_->must, terms_->should, terms_->must_not, floor_}.seek(target);
    return doc_ = Walk<std::unique_ptr<Scorer>>{must_, should_, must_not_, floor_}.seek(target);
}

float BooleanScorer::score() const {
    return terms_ ? score_sum(terms_->must, terms_->should, doc_) : score_sum(must_, should_, doc_);
}

template <class Sink>
void BooleanScorer::walk_terms(Sink& sink, bool prune) {
    if (doc_ == TERMINATED) return;
    if (walk_sets(terms_->must, terms_->should, terms_->must_not, doc_, prune, sink)) {
        // Past the end, as the step-by-step walk leaves the scorers: a later
        // seek finds nothing either way.
        for (auto& c : terms_->must) c.scorer->seek(TERMINATED);
        for (auto& c : terms_->should) c.scorer->seek(TERMINATED);
        doc_ = TERMINATED;
        return;
    }
    Walk<TermClause> walk{terms_->must, terms_->should, terms_->must_not, floor_};
    for (DocId d = doc_; d != TERMINATED; d = doc_ = walk.advance(d))
        sink.offer(d, score_sum(terms_->must, terms_->should, d));
}

namespace {

// Where a walk's hits go: offer(doc, score), and drops(bound), whether every
// hit scoring at most `bound` would be dropped now.
struct VisitEvery {
    HitVisitor& visit;
    void offer(DocId d, float score) { visit(d, score); }
    bool drops(float) const { return false; }
};

struct IntoCollector {
    TopKCollector& collector;
    void offer(DocId d, float score) { collector.collect(d, score); }
    bool drops(float bound) const { return collector.drops_at_most(bound); }
};

struct IntoSelector {
    TopKSelector& selector;
    void offer(DocId d, float score) { selector.offer(d, score); }
    bool drops(float bound) const { return selector.drops_at_most(bound); }
};

}  // namespace

void BooleanScorer::for_each_remaining(HitVisitor visit) {
    if (!terms_) return Scorer::for_each_remaining(visit);
    VisitEvery sink{visit};
    walk_terms(sink, false);
}

void BooleanScorer::collect_remaining(TopKCollector& collector) {
    if (!terms_) return Scorer::collect_remaining(collector);
    if (!terms_->scores_are_numbers || collector.limit() < TopKSelector::kWorthFrom) {
        IntoCollector sink{collector};
        return walk_terms(sink, terms_->scores_are_numbers);
    }
    TopKSelector selector(collector.limit());
    IntoSelector sink{selector};
    walk_terms(sink, true);
    collector.adopt(std::move(selector).into_hits());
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

void BooleanQuery::add(std::vector<Clause>& clauses, std::unique_ptr<Query> query) {
    const TermQuery* term = query->term_query();
    clauses.push_back({std::move(query), term});
}

BooleanQuery BooleanQuery::must(std::unique_ptr<Query> query) && {
    add(must_, std::move(query));
    return std::move(*this);
}

BooleanQuery BooleanQuery::should(std::unique_ptr<Query> query) && {
    add(should_, std::move(query));
    return std::move(*this);
}

BooleanQuery BooleanQuery::must_not(std::unique_ptr<Query> query) && {
    add(must_not_, std::move(query));
    return std::move(*this);
}

void BooleanQuery::plan_postings(std::vector<segment::PostingLookup>& plan) const {
    for (const auto* clauses : {&must_, &should_, &must_not_}) {
        for (const auto& clause : *clauses) clause.query->plan_postings(plan);
    }
}

EngineResult<std::unique_ptr<Scorer>> BooleanQuery::scorer(segment::PostingSource& postings) const {
    // Each clause's scorer in clause order; the first error stops the work.
    const auto make_all = [&postings](const std::vector<Clause>& clauses,
                                      std::vector<ClauseScorer>& out) -> EngineResult<void> {
        out.reserve(clauses.size());
        for (const auto& clause : clauses) {
            if (clause.term == nullptr) {
                QUENDA_TRY_ASSIGN(std::unique_ptr<Scorer> s, clause.query->scorer(postings));
                out.emplace_back(std::move(s));
                continue;
            }
            QUENDA_TRY_ASSIGN(std::unique_ptr<TermScorer> term, clause.term->term_scorer(postings));
            if (term) {
                out.emplace_back(std::move(term));
            } else {
                out.emplace_back(std::make_unique<EmptyScorer>());
            }
        }
        return {};
    };
    std::vector<ClauseScorer> must, should, must_not;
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
            QUENDA_TRY_ASSIGN(uint32_t n, clause.query->count_estimate(reader));
            smallest = std::min(smallest, n);
        }
        return smallest;
    }
    uint32_t sum = 0;
    for (const auto& clause : should_) {
        QUENDA_TRY_ASSIGN(uint32_t n, clause.query->count_estimate(reader));
        sum += n;
    }
    return sum;
}

}  // namespace quenda::query

// BooleanQuery: must clauses all match, or with no must clause at least one
// should clause matches; should clauses add their scores; a must_not match
// excludes. Clauses keep the order they were added in, which is the order
// their scorers are made and consulted.
#pragma once

#include <concepts>
#include <memory>
#include <type_traits>
#include <vector>

#include "query/term.h"
#include "query/traits.h"

namespace quenda::query {

// A clause's scorer as a boolean scorer takes it. A term scorer or an empty
// one is known as such by the type it is handed over as (not by what a
// std::unique_ptr<Scorer> points to), so that the walk can call term scorers
// directly and leave empty ones out.
class ClauseScorer {
public:
    template <std::derived_from<Scorer> S>
    ClauseScorer(std::unique_ptr<S> scorer)  // implicit: a scorer is passed where a clause is asked for
        : scorer_(std::move(scorer)) {
        if constexpr (std::is_same_v<S, TermScorer>) term_ = static_cast<TermScorer*>(scorer_.get());
        if constexpr (std::is_same_v<S, EmptyScorer>) empty_ = true;
    }

    // The scorer as a term scorer, when it was handed over as one.
    TermScorer* term() const noexcept { return term_; }
    // Whether it was handed over as an EmptyScorer.
    bool empty() const noexcept { return empty_; }
    std::unique_ptr<Scorer> into_scorer() && { return std::move(scorer_); }

private:
    std::unique_ptr<Scorer> scorer_;
    TermScorer* term_ = nullptr;
    bool empty_ = false;
};

class BooleanScorer final : public Scorer {
public:
    BooleanScorer(std::vector<ClauseScorer> must, std::vector<ClauseScorer> should, std::vector<ClauseScorer> must_not);
    ~BooleanScorer() override;

    DocId doc() const override { return doc_; }
    float score() const override;
    DocId advance() override;
    DocId seek(DocId target) override;
    uint32_t size_hint() const override;

    // Moves the clause scorers to the next match at or after their current
    // positions, records it and returns it.
    DocId find_next_match();

    // The doc/score/advance walk; over term scorers without virtual calls,
    // and over lists that read as sorted sets, on the decoded lists.
    void for_each_remaining(HitVisitor visit) override;
    // That walk into the collector, skipping the matches it would certainly
    // drop when every score is a number; for larger limits into a selector
    // (matches always ascend).
    void collect_remaining(TopKCollector& collector) override;

private:
    // The clauses again when every one is a term scorer (or, outside must,
    // an empty one, which can never take part in a match): the same walk then
    // calls them directly and looks small term frequencies' scores up.
    struct TermClauses;

    // The rest of the walk over term clauses into `sink`: over the decoded
    // lists when that is certain to give the same answer (skipping what the
    // sink would drop when `prune`), else step by step.
    template <class Sink>
    void walk_terms(Sink& sink, bool prune);

    std::vector<std::unique_ptr<Scorer>> must_;
    std::vector<std::unique_ptr<Scorer>> should_;
    std::vector<std::unique_ptr<Scorer>> must_not_;
    std::unique_ptr<TermClauses> terms_;
    DocId doc_ = TERMINATED;
    // The smallest id the next match may have. Well-formed postings always
    // reach it by themselves; postings out of order or repeated across blocks
    // can send a clause back, and the floor keeps every walk moving forward.
    DocId floor_ = 0;
};

class BooleanQuery final : public Query {
public:
    BooleanQuery() = default;
    BooleanQuery(BooleanQuery&&) = default;
    BooleanQuery& operator=(BooleanQuery&&) = default;

    // Builders: append a clause and hand the query back.
    BooleanQuery must(std::unique_ptr<Query> query) &&;
    BooleanQuery should(std::unique_ptr<Query> query) &&;
    BooleanQuery must_not(std::unique_ptr<Query> query) &&;

    EngineResult<std::unique_ptr<Scorer>> scorer(segment::PostingSource& postings) const override;
    EngineResult<uint32_t> count_estimate(const segment::AsyncSegmentReader& reader) const override;
    // The clauses' lookups: must, then should, then must_not, each in order.
    void plan_postings(std::vector<segment::PostingLookup>& plan) const override;

private:
    struct Clause {
        std::unique_ptr<Query> query;
        const TermQuery* term;  // the query itself, when it is a term query
    };
    static void add(std::vector<Clause>& clauses, std::unique_ptr<Query> query);

    std::vector<Clause> must_;
    std::vector<Clause> should_;
    std::vector<Clause> must_not_;
};

}  // namespace quenda::query

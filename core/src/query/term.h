// TermQuery: one term in one field, scored with BM25. TermScorer walks the
// term's posting list block by block.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "dsl/schema.h"
#include "query/bm25.h"
#include "query/traits.h"
#include "structures/block_posting_iterator.h"
#include "wand/wand_data.h"

namespace quenda::query {

class TermScorer final : public Scorer {
public:
    // Takes the list; block 0 is loaded (or the scorer is exhausted when the
    // list has no blocks).
    TermScorer(structures::posting::BlockPostingList list, float idf, float avg_field_len);

    DocId doc() const override { return has_current() ? iterator.block[iterator.position].first : TERMINATED; }
    float score() const override;
    DocId advance() override {
        if (iterator.exhausted) return TERMINATED;
        if (++iterator.position < iterator.block.size()) return iterator.block[iterator.position].first;
        return advance_to_next_block();
    }
    DocId seek(DocId target) override {
        // The current posting already reaches the target and its block is
        // the first whose last_doc does: the scan would stop right here.
        if (has_current() && iterator.block[iterator.position].first >= target && in_current_block(target))
            return iterator.block[iterator.position].first;
        return seek_by_blocks(target);
    }
    uint32_t size_hint() const override { return 0; }

    // The doc/score/advance walk, block by block without virtual calls.
    void for_each_remaining(HitVisitor visit) override;
    // The walk into a selector when the scores are numbers, as long as the
    // ids ascend; from the start again into the collector itself once they
    // do not.
    void collect_remaining(TopKCollector& collector) override;

    // Whether every score is a number: the idf is finite and the constants
    // are BM25's, so the factor before the idf lies in [0, 2.2].
    bool scores_are_numbers() const;

    // The term frequency score() reads: the current posting's, or 0.
    uint32_t current_tf() const { return has_current() ? iterator.block[iterator.position].second : 0; }
    // score() as a function of the term frequency, for the statistics as
    // they are now.
    Bm25Memo score_memo() const { return {avg_field_len, idf, k1, b, boost}; }

    structures::posting::BlockPostingIterator iterator;
    float k1 = kBm25K1;
    float b = kBm25B;
    float idf;
    float avg_field_len;
    float boost = kBm25Boost;

private:
    // Whether the skip entries' last_doc never decreases (true for every
    // list a writer produces), which lets seek search them by halving.
    bool last_docs_ascend_ = true;

    bool has_current() const { return !iterator.exhausted && iterator.position < iterator.block.size(); }

    // Whether the current block is the first whose last_doc reaches `target`
    // (known only when last_doc never decreases; false otherwise).
    bool in_current_block(DocId target) const {
        const auto& skip = iterator.list.skip;
        const size_t current = iterator.current_block;
        return last_docs_ascend_ && skip[current].last_doc >= target &&
               (current == 0 || skip[current - 1].last_doc < target);
    }

    // The block walk of for_each_remaining; stops early when `visit`
    // returns false.
    template <class Visit>
    void walk_blocks(Visit visit);

    // advance() once the current block is used up.
    DocId advance_to_next_block();
    // seek() the way its contract describes it: choose the block, scan it.
    DocId seek_by_blocks(DocId target);
    // The first block from `from` whose last_doc reaches `target` (the number
    // of blocks when none does), as a scan from `from` finds it.
    size_t find_block(size_t from, DocId target) const;
};

class TermQuery final : public Query {
public:
    // The only way to make a term query: `text` lowercased (Unicode default
    // conversion), not split or stemmed.
    static TermQuery text(dsl::Field field, std::string_view text);

    EngineResult<std::unique_ptr<Scorer>> scorer(segment::PostingSource& postings) const override;
    EngineResult<uint32_t> count_estimate(const segment::AsyncSegmentReader& reader) const override;
    void plan_postings(std::vector<segment::PostingLookup>& plan) const override;
    const TermQuery* term_query() const override { return this; }

    // scorer() as its own type: the term's scorer, or none (where scorer()
    // gives an EmptyScorer) when the segment lacks the term.
    EngineResult<std::unique_ptr<TermScorer>> term_scorer(segment::PostingSource& postings) const;

    std::string term;
    std::shared_ptr<const wand::WandData> wand_data;
    std::optional<std::string> field_name;
    dsl::Field field = 0;
};

}  // namespace quenda::query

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

    DocId doc() const override;
    float score() const override;
    DocId advance() override;
    DocId seek(DocId target) override;
    uint32_t size_hint() const override { return 0; }

    // The doc/score/advance walk, block by block without virtual calls.
    void for_each_remaining(HitVisitor visit) override;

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

    bool has_current() const {
        return !iterator.exhausted && iterator.position < iterator.block.size();
    }
};

class TermQuery final : public Query {
public:
    // The only way to make a term query: `text` lowercased (Unicode default
    // conversion), not split or stemmed.
    static TermQuery text(dsl::Field field, std::string_view text);

    EngineResult<std::unique_ptr<Scorer>> scorer(const segment::AsyncSegmentReader& reader) const override;
    EngineResult<uint32_t> count_estimate(const segment::AsyncSegmentReader& reader) const override;
    void plan_postings(std::vector<segment::PostingLookup>& plan) const override;
    EngineResult<std::unique_ptr<Scorer>> scorer(const segment::AsyncSegmentReader& reader,
                                                 segment::SegmentPostings& postings) const override;

    std::string term;
    std::shared_ptr<const wand::WandData> wand_data;
    std::optional<std::string> field_name;
    dsl::Field field = 0;

private:
    // The scorer over the list the segment's lookup gave.
    EngineResult<std::unique_ptr<Scorer>> scorer_from(
        const segment::AsyncSegmentReader& reader,
        EngineResult<std::optional<structures::posting::BlockPostingList>> postings) const;
};

}  // namespace quenda::query

#include "query/term.h"

#include <algorithm>

#include "query/bm25.h"
#include "segment/posting_fetch.h"
#include "segment/segment_reader.h"
#include "tokenizer/unicode.h"

namespace quenda::query {
namespace {

std::span<const uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

TermScorer::TermScorer(structures::posting::BlockPostingList list, float idf_, float avg_field_len_)
    : iterator(std::move(list)), idf(idf_), avg_field_len(avg_field_len_) {
    const auto& skip = iterator.list.skip;
    for (size_t i = 1; i < skip.size() && last_docs_ascend_; ++i)
        last_docs_ascend_ = skip[i - 1].last_doc <= skip[i].last_doc;
}

DocId TermScorer::doc() const {
    return has_current() ? iterator.block[iterator.position].first : TERMINATED;
}

float TermScorer::score() const {
    const float tf = has_current() ? static_cast<float>(iterator.block[iterator.position].second) : 0.0f;
    return bm25_score(tf, avg_field_len, idf, k1, b, boost);
}

DocId TermScorer::advance() {
    if (iterator.exhausted) return TERMINATED;
    ++iterator.position;
    if (iterator.position < iterator.block.size()) return iterator.block[iterator.position].first;
    iterator.load_block(iterator.current_block + 1);
    if (iterator.exhausted) return TERMINATED;
    return iterator.position < iterator.block.size() ? iterator.block[iterator.position].first : TERMINATED;
}

void TermScorer::for_each_remaining(HitVisitor visit) {
    for (;;) {
        if (iterator.exhausted) return;
        const auto& block = iterator.block;
        const size_t n = block.size();
        if (iterator.position >= n) return;  // a block that decoded to nothing ends the walk
        for (size_t i = iterator.position; i < n; ++i) {
            const DocId d = block[i].first;
            if (d == TERMINATED) {
                // A posting with the end marker's id reads as the end of the
                // list: the walk stops on it, as doc() then reports.
                iterator.position = i;
                return;
            }
            visit(d, bm25_score(static_cast<float>(block[i].second), avg_field_len, idf, k1, b, boost));
        }
        iterator.position = n;
        iterator.load_block(iterator.current_block + 1);
    }
}

DocId TermScorer::seek(DocId target) {
    if (iterator.exhausted) return TERMINATED;
    const auto& skip = iterator.list.skip;
    // The first scan starts at block 0, so a target an earlier block reaches
    // reloads that block. After running off the end of a block whose skip
    // entry promised the target (inconsistent data), the scan resumes from the
    // block just loaded, so every seek ends.
    size_t scan_from = 0;
    for (;;) {
        // The first block from scan_from whose last_doc reaches the target.
        // When last_doc never decreases that is a binary search away; on any
        // other skip data the blocks are scanned one by one.
        size_t found;
        if (last_docs_ascend_) {
            found = static_cast<size_t>(
                std::partition_point(skip.begin() + static_cast<ptrdiff_t>(scan_from), skip.end(),
                                     [target](const auto& e) { return e.last_doc < target; }) -
                skip.begin());
        } else {
            found = scan_from;
            while (found < skip.size() && skip[found].last_doc < target) ++found;
        }
        if (found >= skip.size()) {
            iterator.exhausted = true;
            return TERMINATED;
        }
        if (found != iterator.current_block) iterator.load_block(found);
        while (iterator.position < iterator.block.size()) {
            DocId d = iterator.block[iterator.position].first;
            if (d >= target) return d;
            ++iterator.position;
        }
        iterator.load_block(iterator.current_block + 1);
        if (iterator.exhausted) return TERMINATED;
        scan_from = iterator.current_block;
    }
}

TermQuery TermQuery::text(dsl::Field field, std::string_view text) {
    TermQuery q;
    q.term = tokenizer::to_lowercase(text);
    q.field = field;
    return q;
}

EngineResult<uint32_t> TermQuery::count_estimate(const segment::AsyncSegmentReader& reader) const {
    QUENDA_TRY_ASSIGN(auto list, reader.get_postings(field, bytes_of(term)));
    return list ? list->doc_count : 0u;
}

EngineResult<std::unique_ptr<Scorer>> TermQuery::scorer(const segment::AsyncSegmentReader& reader) const {
    return scorer_from(reader, reader.get_postings(field, bytes_of(term)));
}

void TermQuery::plan_postings(std::vector<segment::PostingLookup>& plan) const { plan.push_back({field, term}); }

EngineResult<std::unique_ptr<Scorer>> TermQuery::scorer(const segment::AsyncSegmentReader& reader,
                                                        segment::SegmentPostings& postings) const {
    return scorer_from(reader, postings.next(reader, field, bytes_of(term)));
}

EngineResult<std::unique_ptr<Scorer>> TermQuery::scorer_from(
    const segment::AsyncSegmentReader& reader,
    EngineResult<std::optional<structures::posting::BlockPostingList>> postings) const {
    QUENDA_TRY_ASSIGN(auto list, std::move(postings));
    if (!list) return std::unique_ptr<Scorer>(std::make_unique<EmptyScorer>());

    std::optional<float> idf;
    if (wand_data && field_name) idf = wand_data->get_idf(*field_name, term);
    if (!idf) idf = bm25_idf(reader.meta.num_docs, list->doc_count);

    float avg_field_len = 0.0f;
    if (wand_data) {
        avg_field_len = wand_data->avg_field_len;
    } else if (auto it = reader.meta.field_stats.find(field);
               it != reader.meta.field_stats.end() && it->second.doc_count != 0) {
        avg_field_len = static_cast<float>(it->second.total_tokens) / static_cast<float>(it->second.doc_count);
    }
    return std::unique_ptr<Scorer>(std::make_unique<TermScorer>(std::move(*list), *idf, avg_field_len));
}

}  // namespace quenda::query

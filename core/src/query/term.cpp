#include "query/term.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "query/bm25.h"
#include "query/collector.h"
#include "segment/posting_source.h"
#include "segment/segment_reader.h"
#include "tokenizer/unicode.h"

namespace quenda::query {
namespace {

std::span<const uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The first index from `from` whose posting's document is at least `target`
// (the block's size when none is, `from` when it is past the end): a plain
// scan, four postings at a time.
size_t first_reaching(const std::vector<structures::posting::Posting>& block, size_t from, DocId target) {
    const size_t n = block.size();
    size_t p = from;
    if (p >= n) return p;
    if (block[p].first >= target) return p;
    static_assert(sizeof(structures::posting::Posting) == 8);
    const __m128i flip = _mm_set1_epi32(static_cast<int>(0x80000000u));
    const __m128i t = _mm_xor_si128(_mm_set1_epi32(static_cast<int>(target)), flip);
    const auto* base = reinterpret_cast<const uint8_t*>(block.data());
    for (; p + 4 <= n; p += 4) {
        // (d0 t0 d1 t1) (d2 t2 d3 t3) -> (d0 d1 d2 d3), compared as unsigned.
        const __m128 lo = _mm_loadu_ps(reinterpret_cast<const float*>(base + 8 * p));
        const __m128 hi = _mm_loadu_ps(reinterpret_cast<const float*>(base + 8 * p + 16));
        const __m128i docs = _mm_xor_si128(_mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0))), flip);
        const int below = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(t, docs)));
        if (below != 0xF) return p + static_cast<size_t>(std::countr_one(static_cast<unsigned>(below)));
    }
    for (; p < n; ++p) {
        if (block[p].first >= target) return p;
    }
    return n;
}

}  // namespace

TermScorer::TermScorer(structures::posting::BlockPostingList list, float idf_, float avg_field_len_)
    : iterator(std::move(list)), idf(idf_), avg_field_len(avg_field_len_) {
    const auto& skip = iterator.list.skip;
    for (size_t i = 1; i < skip.size() && last_docs_ascend_; ++i)
        last_docs_ascend_ = skip[i - 1].last_doc <= skip[i].last_doc;
}

float TermScorer::score() const {
    return bm25_score(static_cast<float>(current_tf()), avg_field_len, idf, k1, b, boost);
}

DocId TermScorer::advance_to_next_block() {
    iterator.load_block(iterator.current_block + 1);
    if (iterator.exhausted) return TERMINATED;
    return iterator.position < iterator.block.size() ? iterator.block[iterator.position].first : TERMINATED;
}

template <class Visit>
void TermScorer::walk_blocks(Visit visit) {
    Bm25Memo score_of = score_memo();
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
            if (!visit(d, score_of(block[i].second))) {
                iterator.position = i;
                return;
            }
        }
        iterator.position = n;
        iterator.load_block(iterator.current_block + 1);
    }
}

void TermScorer::for_each_remaining(HitVisitor visit) {
    walk_blocks([&visit](DocId d, float score) {
        visit(d, score);
        return true;
    });
}

bool TermScorer::scores_are_numbers() const { return std::isfinite(idf) && k1 == 1.2f && b == 0.75f && boost == 1.0f; }

void TermScorer::collect_remaining(TopKCollector& collector) {
    if (collector.limit() < TopKSelector::kWorthFrom || !scores_are_numbers()) {
        return walk_blocks([&collector](DocId d, float score) {
            collector.collect(d, score);
            return true;
        });
    }
    const size_t entry_block = iterator.current_block;
    const size_t entry_position = iterator.position;
    const bool entry_exhausted = iterator.exhausted;
    TopKSelector selector(collector.limit());
    bool ascending = true;
    DocId last = 0;
    bool any = false;
    walk_blocks([&](DocId d, float score) {
        if (any && d <= last) return ascending = false;
        any = true;
        last = d;
        selector.offer(d, score);
        return true;
    });
    if (ascending) return collector.adopt(std::move(selector).into_hits());
    // Back to where the walk began (the block decodes the same again), and
    // the collector's own steps from there.
    iterator.exhausted = entry_exhausted;
    iterator.load_block(entry_block);
    iterator.position = entry_position;
    walk_blocks([&collector](DocId d, float score) {
        collector.collect(d, score);
        return true;
    });
}

size_t TermScorer::find_block(size_t from, DocId target) const {
    const auto& skip = iterator.list.skip;
    const auto before = [target](const structures::posting::SkipEntry& e) { return e.last_doc < target; };
    if (!last_docs_ascend_) {
        size_t i = from;
        while (i < skip.size() && before(skip[i])) ++i;
        return i;
    }
    // last_doc never decreases, so the blocks before the answer are exactly
    // those whose last_doc is below the target. Targets mostly fall in the
    // current block or a few after it: look there first, then halve.
    const size_t current = iterator.current_block;
    size_t lo = from, hi = skip.size();
    if (current >= from && current < skip.size()) {
        if (before(skip[current])) {
            lo = current + 1;
            if (lo < skip.size() && !before(skip[lo])) return lo;
        } else {
            if (current == from || before(skip[current - 1])) return current;
            hi = current;
        }
    }
    return static_cast<size_t>(std::partition_point(skip.begin() + static_cast<ptrdiff_t>(lo),
                                                    skip.begin() + static_cast<ptrdiff_t>(hi), before) -
                               skip.begin());
}

DocId TermScorer::seek_by_blocks(DocId target) {
    if (iterator.exhausted) return TERMINATED;
    // The first scan starts at block 0, so a target an earlier block reaches
    // reloads that block. After running off the end of a block whose skip
    // entry promised the target (inconsistent data), the scan resumes from the
    // block just loaded, so every seek ends.
    size_t scan_from = 0;
    for (;;) {
        const size_t found = find_block(scan_from, target);
        if (found >= iterator.list.skip.size()) {
            iterator.exhausted = true;
            return TERMINATED;
        }
        if (found != iterator.current_block) iterator.load_block(found);
        const auto& block = iterator.block;
        const size_t p = first_reaching(block, iterator.position, target);
        iterator.position = p;
        if (p < block.size()) return block[p].first;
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

EngineResult<std::unique_ptr<Scorer>> TermQuery::scorer(segment::PostingSource& postings) const {
    QUENDA_TRY_ASSIGN(std::unique_ptr<TermScorer> scorer, term_scorer(postings));
    if (!scorer) return std::unique_ptr<Scorer>(std::make_unique<EmptyScorer>());
    return std::unique_ptr<Scorer>(std::move(scorer));
}

void TermQuery::plan_postings(std::vector<segment::PostingLookup>& plan) const { plan.push_back({field, term}); }

EngineResult<std::unique_ptr<TermScorer>> TermQuery::term_scorer(segment::PostingSource& postings) const {
    QUENDA_TRY_ASSIGN(auto list, postings.get_postings(field, bytes_of(term)));
    if (!list) return std::unique_ptr<TermScorer>();

    const segment::AsyncSegmentReader& reader = postings.reader();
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
    return std::make_unique<TermScorer>(std::move(*list), *idf, avg_field_len);
}

}  // namespace quenda::query

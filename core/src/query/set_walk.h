// The rest of a boolean walk over term clauses whose posting lists read as
// sorted sets, computed on the decoded lists: the same matches and scores as
// the step-by-step walk, found with less work, and where the hits go to a
// collector, without the matches it would certainly drop.
//
// Why the answer is the same. Over lists that read as sorted sets (every
// block non-empty, ids strictly ascending within and across blocks below
// TERMINATED, each block's last id the one its skip entry names), every term
// scorer the step-by-step walk moves only forward finds each id where a set
// would have it, so that walk visits exactly: the intersection of the must
// lists (or, without must clauses, the union of the should lists), less the
// union of the must_not lists, in ascending order, each scored by the float
// sum, from 0 and in clause order, of the must clauses' scores and then those
// of the should clauses that hold it. That is what is computed here.
//
// Why a skipped match changes nothing. A sink drops every hit whose score is
// at most its bar, and an offer it drops leaves it as it was; the bar never
// falls. Each clause has an upper bound U of every score it gives (exact over
// its decoded term frequencies, or the BM25 bound for any frequency), and
// U+ = max(U, 0). Float addition rounds monotonically, so a sum taken in
// clause order never decreases when an addend is raised or a non-negative
// addend is put in: a match's score is at most the same ordered sum with U in
// place of the scores not known yet and U+ for the clauses that may or may not
// hold it. A match whose bound is at most the bar is not looked at further;
// neither are documents held only by should clauses whose U+ sum (in clause
// order) is at most the bar. This needs scores that are numbers (no NaN); the
// caller says when they are.
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "query/term_clause.h"
#include "structures/block_posting_iterator.h"

namespace quenda::query {

// One clause's postings decoded whole, ending with TERMINATED (above every
// id), and a place in them.
struct DecodedList {
    std::vector<structures::posting::Posting> postings;
    size_t at = 0;
    uint32_t max_tf = 0;

    DocId doc() const { return postings[at].first; }
    uint32_t tf() const { return postings[at].second; }

    // Moves to the first posting from here whose id reaches `target`: a few
    // steps, then doubling strides, then halving.
    DocId seek(DocId target) {
        for (size_t n = 0; n < 8; ++n, ++at) {  // the target is mostly near
            if (postings[at].first >= target) return postings[at].first;
        }
        size_t lo = at - 1, step = 1;  // postings[lo] is below the target
        while (postings[std::min(lo + step, postings.size() - 1)].first < target) {
            lo += step;
            step *= 2;
        }
        size_t hi = std::min(lo + step, postings.size() - 1);  // reaches the target
        while (hi - lo > 1) {
            const size_t mid = lo + (hi - lo) / 2;
            (postings[mid].first < target ? lo : hi) = mid;
        }
        at = hi;
        return postings[at].first;
    }
};

// Decodes a clause's list whole, placed at the first id from `from`; false
// when the list does not read as a sorted set.
inline bool decode_clause(const TermClause& c, DocId from, DecodedList& out) {
    if (!structures::posting::decode_checked(c.scorer->iterator.list, out.postings, out.max_tf)) return false;
    out.postings.push_back({TERMINATED, 0});
    out.at = 0;
    out.seek(from);
    return true;
}

// An upper bound of every score the clause gives to the list's postings: the
// largest score of any frequency up to the list's largest when the memo holds
// them, else the BM25 bound for any frequency.
inline float clause_bound(const TermClause& c, const DecodedList& l) {
    if (l.max_tf < Bm25Memo::kSize) {
        float bound = c.memo(0);
        for (uint32_t tf = 1; tf <= l.max_tf; ++tf) bound = std::max(bound, c.memo(tf));
        return bound;
    }
    return bm25_score_bound(c.scorer->avg_field_len, c.scorer->idf);
}

// The matches from `from` on, offered to `sink` (offer(doc, score); drops(bound):
// whether a hit scoring at most `bound` would be dropped now). `prune` allows
// skipping what the sink would drop; it needs scores that are numbers.
// Returns false, having offered nothing, when a list does not read as a set,
// or when decoding every list could cost more than the step-by-step walk: it
// decodes a list's blocks only where candidates fall, and candidates are no
// more than the postings of the rarest must clause (of all should clauses
// together, without must clauses); a list with a few candidates to every
// block of it has most of its blocks decoded either way.
template <class Sink>
bool walk_sets(std::vector<TermClause>& must, std::vector<TermClause>& should, std::vector<TermClause>& must_not,
               DocId from, bool prune, Sink& sink) {
    uint64_t candidates = UINT64_MAX;
    for (const auto& c : must) candidates = std::min<uint64_t>(candidates, c.scorer->iterator.list.doc_count);
    if (must.empty()) {
        candidates = 0;
        for (const auto& c : should) candidates += c.scorer->iterator.list.doc_count;
    }
    const uint64_t affordable_blocks = candidates / 8 + 2;
    for (const auto* clauses : {&must, &should, &must_not}) {
        if (clauses == &should && must.empty()) continue;  // a union walks its lists whole anyway
        for (const auto& c : *clauses) {
            if (c.scorer->iterator.list.skip.size() > affordable_blocks) return false;
        }
    }
    std::vector<DecodedList> all, any, none;
    std::vector<float> must_bound, should_bound;  // U of the must clauses, U+ of the should ones
    std::vector<size_t> by_bound;
    std::vector<char> walked;
    try {
        all.resize(must.size());
        any.resize(should.size());
        none.resize(must_not.size());
        for (size_t i = 0; i < must.size(); ++i) {
            if (!decode_clause(must[i], from, all[i])) return false;
        }
        for (size_t i = 0; i < should.size(); ++i) {
            if (!decode_clause(should[i], from, any[i])) return false;
        }
        for (size_t i = 0; i < must_not.size(); ++i) {
            if (!decode_clause(must_not[i], from, none[i])) return false;
        }
        must_bound.resize(must.size());
        should_bound.resize(should.size());
        by_bound.reserve(should.size());
        for (size_t i = 0; i < should.size(); ++i) by_bound.push_back(i);
        walked.assign(should.size(), 1);
    } catch (const std::bad_alloc&) {
        // Out of memory for the decoded lists: the step-by-step walk needs
        // none of it (it decodes a block at a time), so it gives the answer.
        return false;
    }
    if (prune) {
        for (size_t i = 0; i < must.size(); ++i) must_bound[i] = clause_bound(must[i], all[i]);
        for (size_t i = 0; i < should.size(); ++i) should_bound[i] = std::max(clause_bound(should[i], any[i]), 0.0f);
    }
    // Whether `d`, held by every must list, goes to the sink; then the should
    // lists are moved past it.
    const auto finish = [&](DocId d) {
        bool excluded = false;
        for (auto& l : none) excluded = excluded || l.seek(d) == d;
        float sum = 0.0f;
        for (size_t i = 0; i < all.size(); ++i) sum += must[i].memo(all[i].tf());
        for (size_t i = 0; i < any.size(); ++i) {
            if (any[i].seek(d) != d) continue;
            sum += should[i].memo(any[i].tf());
            ++any[i].at;
        }
        if (!excluded) sink.offer(d, sum);
    };

    if (!must.empty()) {
        // The rarest must list leads; a document it holds is a match when
        // every other must list holds it too.
        size_t lead = 0;
        for (size_t i = 1; i < all.size(); ++i) {
            if (all[i].postings.size() < all[lead].postings.size()) lead = i;
        }
        for (DocId d = all[lead].doc(); d != TERMINATED;) {
            if (prune) {
                float bound = 0.0f;
                for (size_t i = 0; i < must.size(); ++i) bound += i == lead ? must[i].memo(all[i].tf()) : must_bound[i];
                for (float b : should_bound) bound += b;
                if (sink.drops(bound)) {
                    ++all[lead].at;
                    d = all[lead].doc();
                    continue;
                }
            }
            DocId beyond = d;
            for (size_t i = 0; i < all.size() && beyond == d; ++i) beyond = all[i].seek(d);
            if (beyond != d) {
                d = all[lead].seek(beyond);
                continue;
            }
            finish(d);
            ++all[lead].at;
            d = all[lead].doc();
        }
        return true;
    }

    // Without must clauses: the should lists whose U+ sum the sink would drop
    // are not walked (a document only they hold cannot be kept), only sought
    // to the candidates of the others; they are the ones with the lowest
    // bounds, as many as the bar allows, and more as it rises.
    std::sort(by_bound.begin(), by_bound.end(),
              [&should_bound](size_t a, size_t b) { return should_bound[a] < should_bound[b]; });
    size_t not_walked = 0;
    const auto update_walked = [&] {
        while (not_walked < should.size()) {
            walked[by_bound[not_walked]] = 0;
            float sum = 0.0f;
            for (size_t i = 0; i < should.size(); ++i) sum += walked[i] ? 0.0f : should_bound[i];
            if (!sink.drops(sum)) {
                walked[by_bound[not_walked]] = 1;
                return;
            }
            ++not_walked;
        }
    };
    if (prune) update_walked();
    for (;;) {
        if (not_walked == should.size()) return true;  // nothing left could be kept
        DocId d = TERMINATED;
        for (size_t i = 0; i < any.size(); ++i) {
            if (walked[i]) d = std::min(d, any[i].doc());
        }
        if (d == TERMINATED) return true;
        if (not_walked > 0) {
            float bound = 0.0f;
            for (size_t i = 0; i < should.size(); ++i) {
                if (!walked[i]) {
                    bound += should_bound[i];
                } else if (any[i].doc() == d) {
                    bound += should[i].memo(any[i].tf());
                }
            }
            if (sink.drops(bound)) {
                for (size_t i = 0; i < any.size(); ++i) {
                    if (walked[i] && any[i].doc() == d) ++any[i].at;
                }
                continue;
            }
        }
        finish(d);
        if (prune) update_walked();
    }
}

}  // namespace quenda::query

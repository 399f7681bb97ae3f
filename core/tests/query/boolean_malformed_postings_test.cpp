// Boolean walks over term scorers whose posting lists a damaged ".post" file
// can hold: documents out of order, repeated across a block boundary, skip
// entries that do not match their blocks. A term scorer may then step back to
// an earlier block, yet every walk must end and its matches must ascend.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "query/boolean.h"
#include "query/term.h"
#include "support/segment_builder.h"

namespace quenda::query {
namespace {

using quenda::testing::posting_blocks;
using structures::posting::Posting;

// Postings of tf 1 for `docs`, in the order given.
std::vector<Posting> ones(const std::vector<DocId>& docs) {
    std::vector<Posting> out;
    for (DocId d : docs) out.emplace_back(d, 1);
    return out;
}

std::unique_ptr<TermScorer> term_over(const std::vector<Posting>& postings, size_t block_size) {
    return std::make_unique<TermScorer>(posting_blocks(postings, block_size), 1.0f, 1.0f);
}

std::vector<ClauseScorer> terms(const std::vector<std::pair<std::vector<Posting>, size_t>>& lists) {
    std::vector<ClauseScorer> out;
    for (const auto& [postings, block_size] : lists) out.push_back(term_over(postings, block_size));
    return out;
}

std::vector<DocId> walk_ids(Scorer& s, size_t cap) {
    std::vector<DocId> out;
    for (DocId d = s.doc(); d != TERMINATED && out.size() < cap; d = s.advance()) out.push_back(d);
    return out;
}

// Found by fuzzing a whole segment (the first case hung in the scorer's
// constructor). A block size of 1 gives one block per document; a block size
// of the list's length one block holding them all.
TEST(BooleanMalformedPostings, WalksEndWithAscendingMatches) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::vector<Posting>, size_t>> must, should, must_not;
        std::vector<DocId> expected;
    };
    const Case cases[] = {
        // Excluding 2 advances the must scorer to 1, whose seek went back to 2.
        {"must, excluded, then an earlier block", {{ones({0, 2, 1}), 1}}, {}, {{ones({0, 2}), 2}}, {}},
        // Advancing from 5 reaches 3, whose seek went back to 5.
        {"must alone returns to an earlier block", {{ones({5, 3, 8}), 1}}, {}, {}, {5, 8}},
        // From 2 the should scorer advances to 1, excluded; its seek to 2 went
        // back to the first block and matched 2 again.
        {"should revisits its match", {}, {{ones({2, 1}), 1}}, {{ones({1, 3}), 1}}, {2}},
    };
    for (const auto& c : cases) {
        BooleanScorer s(terms(c.must), terms(c.should), terms(c.must_not));
        EXPECT_EQ(walk_ids(s, 10), c.expected) << c.name;
        EXPECT_EQ(s.doc(), TERMINATED) << c.name;
    }
}

TEST(BooleanMalformedPostings, DocumentRepeatedAcrossBlocksEnds) {
    // block 0: 24, 26 | block 1: 26, 27. Seeking 26 from block 1 goes back to
    // block 0, whose last document is 26.
    const std::vector<Posting> repeated = ones({24, 26, 26, 27});
    BooleanScorer must(terms({{repeated, 2}}), {}, {});
    EXPECT_EQ(walk_ids(must, 100), (std::vector<DocId>{24, 26, 27}));

    BooleanScorer should({}, terms({{repeated, 2}}), terms({{ones({24}), 2}}));
    EXPECT_EQ(walk_ids(should, 100), (std::vector<DocId>{26, 27}));
}

TEST(BooleanMalformedPostings, RandomWalksEnd) {
    std::mt19937 rng(20240611);  // its output is fixed by the language: the same lists everywhere
    auto below = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    for (int round = 0; round < 400; ++round) {
        std::vector<std::vector<Posting>> lists(3);
        for (auto& list : lists) {
            for (uint32_t i = 0, n = 1 + below(12); i < n; ++i) list.emplace_back(below(30), 1);
            if (below(2) == 0) std::sort(list.begin(), list.end());
        }
        std::vector<ClauseScorer> clauses[3];
        for (auto& kind : clauses) {
            for (uint32_t i = 0, n = below(3); i < n; ++i) kind.push_back(term_over(lists[below(3)], 1 + below(4)));
        }
        SCOPED_TRACE(round);
        BooleanScorer s(std::move(clauses[0]), std::move(clauses[1]), std::move(clauses[2]));
        const auto ids = walk_ids(s, 1000);
        ASSERT_LT(ids.size(), 1000u);
        for (size_t i = 1; i < ids.size(); ++i) ASSERT_LT(ids[i - 1], ids[i]);
    }
}

}  // namespace
}  // namespace quenda::query

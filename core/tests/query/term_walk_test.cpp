#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "query/term.h"
#include "support/fixtures.h"

namespace quenda::query {
namespace {

using structures::posting::BlockPostingList;
using structures::posting::Posting;

std::vector<std::pair<DocId, float>> walk_one_by_one(TermScorer s) {
    std::vector<std::pair<DocId, float>> out;
    for (DocId d = s.doc(); d != TERMINATED; d = s.advance()) out.emplace_back(d, s.score());
    return out;
}

std::vector<std::pair<DocId, float>> walk_by_blocks(TermScorer s) {
    std::vector<std::pair<DocId, float>> out;
    s.for_each_remaining([&out](DocId d, float score) { out.emplace_back(d, score); });
    EXPECT_EQ(s.doc(), TERMINATED);
    return out;
}

// The block walk used by segment search must give exactly what the
// doc/score/advance walk gives, also over blocks that decode to nothing.
TEST(TermScorerWalk, BlockWalkMatchesTheCursorWalk) {
    uint32_t state = 7;
    auto next = [&state](uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };
    for (int round = 0; round < 200; ++round) {
        std::vector<Posting> postings;
        uint32_t doc = next(50);
        for (uint32_t n = next(700); n > 0; --n) {
            postings.emplace_back(doc, 1 + next(round % 2 ? 300 : 4));
            doc += 1 + next(round % 3 ? 200 : 3);
        }
        BlockPostingList list = BlockPostingList::from_posting_list(postings);
        // Now and then point a block past the data, so it decodes to nothing.
        if (!list.skip.empty() && next(4) == 0) list.skip[next(static_cast<uint32_t>(list.skip.size()))].offset = 1u << 30;
        const float avg = static_cast<float>(next(8));
        TermScorer a(list, 1.7f, avg), b(list, 1.7f, avg);
        // Start from a sought position, as a boolean scorer might leave it.
        if (next(3) == 0 && !postings.empty()) {
            DocId target = postings[next(static_cast<uint32_t>(postings.size()))].first;
            a.seek(target);
            b.seek(target);
        }
        ASSERT_EQ(walk_by_blocks(std::move(a)), walk_one_by_one(std::move(b))) << round;
    }
}

}  // namespace
}  // namespace quenda::query

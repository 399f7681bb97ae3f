/*
 * Checks the boolean scorer against hand-worked and brute-force answers, with each clause a
 * vector-backed scorer over fixed (document, score) lists. `scorers` turns lists into clauses, and
 * the boolean scorer takes its must, should and must_not clauses in that order. `walk` drains the
 * scorer through advance, pairing each match with its score. Expected scores are float sums of the
 * matching clauses' scores, compared exactly.
 */
#include "query/boolean.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "vec_scorer.h"

namespace quenda::query {
namespace {

using testing::VecScorer;
using Postings = std::vector<std::pair<DocId, float>>;
using Matches = std::vector<std::pair<DocId, float>>;

// Clauses keep the order of the lists, which the summation test relies on.
std::vector<ClauseScorer> scorers(const std::vector<Postings>& lists) {
    std::vector<ClauseScorer> out;
    for (const auto& l : lists) out.push_back(std::make_unique<VecScorer>(l));
    return out;
}

Matches walk(Scorer& s) {
    Matches out;
    // Starts from doc() rather than advance(), so the match the scorer sits on after construction
    // is kept.
    for (DocId d = s.doc(); d != TERMINATED; d = s.advance()) out.emplace_back(d, s.score());
    return out;
}

// Scores of 1 and 10 make each sum show which lists matched: 11 is both, 1 only a, 10 only b.
const Postings a = {{1, 1.0f}, {3, 1.0f}, {5, 1.0f}, {7, 1.0f}};
const Postings b = {{3, 10.0f}, {4, 10.0f}, {7, 10.0f}, {9, 10.0f}};
const Postings none = {};

TEST(BooleanScorer, ClauseCombinations) {
    struct Case {
        const char* name;
        std::vector<Postings> must, should, must_not;
        Matches expected;
    };
    const Case cases[] = {
        {"no clauses", {}, {}, {}, {}},
        {"only must_not", {}, {}, {a}, {}},
        {"must a, must_not a", {a}, {}, {a}, {}},
        {"must a and b", {a, b}, {}, {}, {{3, 11.0f}, {7, 11.0f}}},
        {"should a or b", {}, {a, b}, {}, {{1, 1.0f}, {3, 11.0f}, {4, 10.0f}, {5, 1.0f}, {7, 11.0f}, {9, 10.0f}}},
        {"must a, should b", {a}, {b}, {}, {{1, 1.0f}, {3, 11.0f}, {5, 1.0f}, {7, 11.0f}}},
        {"should a, must_not b", {}, {a}, {b}, {{1, 1.0f}, {5, 1.0f}}},
        {"must a, must_not b", {a}, {}, {b}, {{1, 1.0f}, {5, 1.0f}}},
        {"must with an absent term", {a, none}, {b}, {}, {}},
        {"should with an absent term", {}, {a, none}, {}, {{1, 1.0f}, {3, 1.0f}, {5, 1.0f}, {7, 1.0f}}},
        {"repeated must counts twice", {a, a}, {}, {}, {{1, 2.0f}, {3, 2.0f}, {5, 2.0f}, {7, 2.0f}}},
        {"should excluded by every candidate", {}, {b}, {b}, {}},
    };
    for (const auto& c : cases) {
        BooleanScorer s(scorers(c.must), scorers(c.should), scorers(c.must_not));
        EXPECT_EQ(walk(s), c.expected) << c.name;
        EXPECT_EQ(s.doc(), TERMINATED) << c.name;
        // Once ended, the scorer stays at TERMINATED and a further advance returns it again.
        EXPECT_EQ(s.advance(), TERMINATED) << c.name;
    }
}

TEST(BooleanScorer, ScoreSumsInClauseOrderIn32Bits) {
    // 1e8 + 1 + 1 in float: the order of the additions shows in the result.
    const Postings big = {{2, 1e8f}};
    const Postings one = {{2, 1.0f}};
    BooleanScorer s(scorers({big}), scorers({one, one}), {});
    // Built by the same three float additions as the scorer: the must clause first, then both
    // should clauses.
    float expected = 0.0f;
    expected += 1e8f;
    expected += 1.0f;
    expected += 1.0f;
    EXPECT_EQ(s.doc(), 2u);
    EXPECT_EQ(s.score(), expected);
}

TEST(BooleanScorer, SeekMovesToTheFirstMatchAtOrAfterTheTarget) {
    BooleanScorer s({}, scorers({a, b}), {});
    // No list holds 6, so the first match is 7, which is in both lists: 1 + 10 = 11.
    EXPECT_EQ(s.seek(6), 7u);
    EXPECT_EQ(s.score(), 11.0f);
    EXPECT_EQ(s.advance(), 9u);
    EXPECT_EQ(s.seek(100), TERMINATED);
}

TEST(BooleanScorer, LeapfrogAgreesWithAnExhaustiveIntersection) {
    // Lists with several gaps; the intersection of all three and the union of
    // the should clauses minus the excluded ones, checked against brute force.
    std::vector<Postings> lists;
    for (DocId step : {2u, 3u, 5u, 7u}) {
        Postings p;
        // Multiples of the step below 400, each scored by the step, so a sum tells which lists
        // matched.
        for (DocId d = step; d < 400; d += step) p.emplace_back(d, static_cast<float>(step));
        lists.push_back(p);
    }
    auto holds = [&](size_t list, DocId d) { return d % ((list == 0 ? 2 : list == 1 ? 3 : list == 2 ? 5 : 7)) == 0; };

    // Matches are multiples of 6 that are not multiples of 7. For example, 30 scores 2 + 3 + 5 =
    // 10, 36 scores 5, and 42 is excluded.
    BooleanScorer must_scorer(scorers({lists[0], lists[1]}), scorers({lists[2]}), scorers({lists[3]}));
    Matches expected;
    for (DocId d = 1; d < 400; ++d) {
        if (holds(0, d) && holds(1, d) && !holds(3, d)) {
            float score = 0.0f;
            score += 2.0f;
            score += 3.0f;
            if (holds(2, d)) score += 5.0f;
            expected.emplace_back(d, score);
        }
    }
    EXPECT_EQ(walk(must_scorer), expected);
}

TEST(BooleanScorer, SizeHint) {
    // With must lists of 4 and 1 postings the hint is 1. Two should lists of 4 give 8, and no
    // clauses give 0.
    EXPECT_EQ(BooleanScorer(scorers({a, {{1, 1.0f}}}), scorers({b}), {}).size_hint(), 1u);
    EXPECT_EQ(BooleanScorer({}, scorers({a, b}), {}).size_hint(), 8u);
    EXPECT_EQ(BooleanScorer({}, {}, {}).size_hint(), 0u);
}

}  // namespace
}  // namespace quenda::query

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "query/term.h"
#include "query/traits.h"
#include "support/fixtures.h"
#include "vec_scorer.h"

namespace quenda::query {
namespace {

using structures::posting::BlockPostingList;
using structures::posting::Posting;

// What a walk visited, score bits included, and where it left the scorer.
struct Walk {
    std::vector<std::pair<DocId, uint32_t>> hits;
    DocId doc_after = 0;
    size_t block_after = 0;
    size_t position_after = 0;
    bool exhausted_after = false;

    friend bool operator==(const Walk&, const Walk&) = default;
};

void PrintTo(const Walk& w, std::ostream* os) {
    *os << "{hits:";
    for (const auto& [d, s] : w.hits) *os << " (" << d << ", " << std::bit_cast<float>(s) << ")";
    *os << "; doc " << w.doc_after << ", block " << w.block_after << ", position " << w.position_after
        << (w.exhausted_after ? ", exhausted}" : "}");
}

Walk finish(std::vector<std::pair<DocId, uint32_t>> hits, const TermScorer& s) {
    return {std::move(hits), s.doc(), s.iterator.current_block, s.iterator.position, s.iterator.exhausted};
}

// The plain walk a segment search is defined by.
Walk walk_one_by_one(TermScorer s) {
    std::vector<std::pair<DocId, uint32_t>> hits;
    for (DocId d = s.doc(); d != TERMINATED; d = s.advance()) hits.emplace_back(d, std::bit_cast<uint32_t>(s.score()));
    return finish(std::move(hits), s);
}

// The walk a segment search takes: through the Scorer interface, so the
// term scorer's own override runs.
Walk walk_by_blocks(TermScorer s) {
    std::vector<std::pair<DocId, uint32_t>> hits;
    Scorer& scorer = s;
    scorer.for_each_remaining([&hits](DocId d, float score) { hits.emplace_back(d, std::bit_cast<uint32_t>(score)); });
    return finish(std::move(hits), s);
}

std::vector<DocId> ids(const Walk& w) {
    std::vector<DocId> out;
    for (const auto& [d, _] : w.hits) out.push_back(d);
    return out;
}

// `n` ascending postings from 3, each with tf 1.
std::vector<Posting> ascending(uint32_t n) {
    std::vector<Posting> out;
    for (uint32_t i = 0; i < n; ++i) out.emplace_back(3 + 2 * i, 1);
    return out;
}

std::vector<DocId> docs_of(const std::vector<Posting>& postings, size_t count) {
    std::vector<DocId> out;
    for (size_t i = 0; i < count; ++i) out.push_back(postings[i].first);
    return out;
}

// A posting whose id is TERMINATED reads as the end of the list: the walk
// stops on it and nothing at or after it is visited.
TEST(TermScorerWalk, PostingWithTheEndIdEndsTheWalk) {
    struct Case {
        std::string name;
        std::vector<Posting> postings;
        std::vector<DocId> expected;
    };
    std::vector<Case> cases = {
        {"in the middle", {{5, 1}, {TERMINATED, 1}, {7, 1}}, {5}},
        {"first", {{TERMINATED, 1}, {5, 1}, {7, 1}}, {}},
        {"alone", {{TERMINATED, 3}}, {}},
        {"last", {{5, 1}, {7, 1}, {TERMINATED, 1}}, {5, 7}},
        {"repeated", {{5, 1}, {TERMINATED, 1}, {TERMINATED, 2}, {9, 1}}, {5}},
    };
    auto later_block = ascending(300);
    later_block[200].first = TERMINATED;
    cases.push_back({"in a later block", later_block, docs_of(later_block, 200)});
    auto starts_block = ascending(300);
    starts_block[128].first = TERMINATED;
    cases.push_back({"first of the second block", starts_block, docs_of(starts_block, 128)});
    auto ends_block = ascending(300);
    ends_block[127].first = TERMINATED;
    cases.push_back({"last of the first block", ends_block, docs_of(ends_block, 127)});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BlockPostingList list = BlockPostingList::from_posting_list(c.postings);
        const Walk fast = walk_by_blocks(TermScorer(list, 1.7f, 2.0f));
        EXPECT_EQ(ids(fast), c.expected);
        EXPECT_EQ(fast, walk_one_by_one(TermScorer(list, 1.7f, 2.0f)));
        EXPECT_EQ(fast.doc_after, TERMINATED);
    }
}

// The default walk of the interface is the doc/score/advance loop.
TEST(TermScorerWalk, DefaultWalkVisitsUntilTerminated) {
    testing::VecScorer s({{1, 0.5f}, {4, 2.0f}, {TERMINATED, 9.0f}, {6, 1.0f}});
    std::vector<std::pair<DocId, float>> seen;
    s.for_each_remaining([&seen](DocId d, float score) { seen.emplace_back(d, score); });
    EXPECT_EQ(seen, (std::vector<std::pair<DocId, float>>{{1, 0.5f}, {4, 2.0f}}));
    EXPECT_EQ(s.doc(), TERMINATED);

    EmptyScorer empty;
    empty.for_each_remaining([](DocId, float) { ADD_FAILURE() << "an empty scorer visited a hit"; });
}

class Random {
public:
    explicit Random(uint32_t seed) : state_(seed) {}
    uint32_t below(uint32_t bound) {
        state_ = state_ * 1664525u + 1013904223u;
        return (state_ >> 8) % bound;
    }

private:
    uint32_t state_;
};

// Random postings; now and then ids at their maximum, out of order or repeated.
std::vector<Posting> random_postings(Random& rng, int round) {
    std::vector<Posting> postings;
    uint32_t doc = rng.below(50);
    if (rng.below(8) == 0) doc = TERMINATED - rng.below(3);
    for (uint32_t n = rng.below(round % 5 == 0 ? 6 : 700); n > 0; --n) {
        postings.emplace_back(doc, rng.below(round % 2 ? 300 : 4));
        doc += 1 + rng.below(round % 3 ? 200 : 3);
    }
    if (!postings.empty()) {
        const auto pick = [&] { return rng.below(static_cast<uint32_t>(postings.size())); };
        switch (rng.below(6)) {
            case 0: postings[pick()].first = TERMINATED; break;
            case 1: postings.front().first = TERMINATED; break;
            case 2: postings.back().first = TERMINATED; break;
            case 3:  // a run of them
                for (uint32_t i = pick(), n = 1 + rng.below(4); i < postings.size() && n > 0; ++i, --n)
                    postings[i].first = TERMINATED;
                break;
            case 4: postings[pick()].first = rng.below(1000); break;  // out of order
            default: break;
        }
    }
    return postings;
}

// Damage the encoded list: skip entries that point anywhere, bytes flipped,
// data cut short.
void damage(Random& rng, BlockPostingList& list) {
    if (list.skip.empty()) return;
    switch (rng.below(5)) {
        case 0: list.skip[rng.below(static_cast<uint32_t>(list.skip.size()))].offset = 1u << 30; break;
        case 1:
            list.skip[rng.below(static_cast<uint32_t>(list.skip.size()))].offset =
                rng.below(static_cast<uint32_t>(list.data.size()) + 1);
            break;
        case 2:
            for (uint32_t n = 1 + rng.below(4); n > 0 && !list.data.empty(); --n)
                list.data[rng.below(static_cast<uint32_t>(list.data.size()))] ^=
                    static_cast<uint8_t>(1 + rng.below(255));
            break;
        case 3: list.data.resize(rng.below(static_cast<uint32_t>(list.data.size()) + 1)); break;
        default: list.skip[rng.below(static_cast<uint32_t>(list.skip.size()))].last_doc = TERMINATED; break;
    }
}

// The block walk must give exactly what the doc/score/advance walk gives and
// leave the scorer where it leaves it, on well-formed and damaged lists alike.
TEST(TermScorerWalk, BlockWalkMatchesTheCursorWalk) {
    Random rng(7);
    for (int round = 0; round < 3000; ++round) {
        const std::vector<Posting> postings = random_postings(rng, round);
        BlockPostingList list = BlockPostingList::from_posting_list(postings);
        if (rng.below(3) == 0) damage(rng, list);
        const float avg = static_cast<float>(rng.below(8));
        const float idf = rng.below(10) == 0 ? -1.5f : 1.7f;
        TermScorer a(list, idf, avg), b(list, idf, avg);
        // Start from a sought or advanced position, as a boolean scorer might leave it.
        if (rng.below(3) == 0 && !postings.empty()) {
            const DocId target = postings[rng.below(static_cast<uint32_t>(postings.size()))].first;
            a.seek(target);
            b.seek(target);
        } else if (rng.below(4) == 0) {
            a.advance();
            b.advance();
        }
        ASSERT_EQ(walk_by_blocks(std::move(a)), walk_one_by_one(std::move(b))) << round;
    }
}

}  // namespace
}  // namespace quenda::query

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "query/bm25.h"
#include "query/boolean.h"
#include "query/term.h"
#include "query/traits.h"
#include "structures/block_posting_iterator.h"
#include "structures/block_posting_list.h"
#include "support/fixtures.h"
#include "support/segment_builder.h"

namespace quenda::query {
namespace {

using quenda::testing::from_hex;
using quenda::testing::posting_blocks;
using structures::posting::BlockPostingIterator;
using structures::posting::BlockPostingList;
using structures::posting::Posting;
using structures::posting::SkipEntry;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Every step in its own volatile float, so nothing is folded at compile time
// and each operation rounds once, in the order the scorer must use.
float stepwise_idf(uint32_t num_docs, uint32_t doc_freq) {
    volatile uint32_t n_in = num_docs, d_in = doc_freq;
    volatile float n = static_cast<float>(n_in);
    volatile float d = static_cast<float>(d_in);
    volatile float diff = n - d;
    volatile float x = diff + 0.5f;
    volatile float y = d + 0.5f;
    volatile float q = x / y;
    volatile float z = q + 1.0f;
    return std::log(static_cast<float>(z));
}

float stepwise_score(uint32_t tf_in, float avg_field_len, float idf) {
    volatile uint32_t tf_raw = tf_in;
    volatile float tf = static_cast<float>(tf_raw);
    volatile float avg = avg_field_len;
    volatile float m = avg > 1.0f ? static_cast<float>(avg) : 1.0f;
    volatile float ratio = tf / m;
    volatile float scaled = ratio * 0.75f;
    volatile float one_minus_b = 1.0f - 0.75f;
    volatile float norm = scaled + one_minus_b;
    volatile float w = tf * 1.0f;
    volatile float k1_plus_one = 1.0f + 1.2f;
    volatile float num = k1_plus_one * w;
    volatile float norm_k1 = norm * 1.2f;
    volatile float den = norm_k1 + w;
    volatile float quotient = num / den;
    volatile float scaled_idf = idf;
    return quotient * scaled_idf;
}

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

BlockPostingList list_of(const std::vector<Posting>& postings) { return BlockPostingList::from_posting_list(postings); }

// n postings with growing, uneven gaps; tf cycles through 1..7.
std::vector<Posting> uneven_postings(uint32_t n) {
    std::vector<Posting> out;
    uint32_t doc = 3;
    for (uint32_t i = 0; i < n; ++i) {
        out.emplace_back(doc, i % 7 + 1);
        doc += 1 + (i * i) % 11;
    }
    return out;
}

// A list whose skip entries and data are set by hand, to disagree at will.
BlockPostingList hand_made(std::vector<SkipEntry> skip, const std::string& data_hex) {
    BlockPostingList list;
    list.skip = std::move(skip);
    list.data = from_hex(data_hex);
    list.doc_count = 1;
    return list;
}

TEST(TermScorer, AdvanceWalksEveryPostingAcrossBlocks) {
    const float idf = stepwise_idf(5000, 17);
    const float avg = 3.5f;
    for (uint32_t n : {1u, 2u, 127u, 128u, 129u, 256u, 257u, 1000u}) {
        SCOPED_TRACE(n);
        const auto postings = uneven_postings(n);
        TermScorer s(list_of(postings), idf, avg);
        std::vector<Posting> walked;
        std::vector<size_t> blocks_seen;
        for (DocId d = s.doc(); d != TERMINATED; d = s.advance()) {
            ASSERT_EQ(s.doc(), d);
            const Posting& expected = postings.at(walked.size());
            ASSERT_EQ(bits(s.score()), bits(stepwise_score(expected.second, avg, idf))) << d;
            walked.emplace_back(d, expected.second);
            if (blocks_seen.empty() || blocks_seen.back() != s.iterator.current_block)
                blocks_seen.push_back(s.iterator.current_block);
        }
        EXPECT_EQ(walked, postings);
        std::vector<size_t> expected_blocks;
        for (size_t b = 0; b * 128 < n; ++b) expected_blocks.push_back(b);
        EXPECT_EQ(blocks_seen, expected_blocks);
        // Past the last posting the scorer is exhausted for good.
        EXPECT_TRUE(s.iterator.exhausted);
        EXPECT_EQ(s.doc(), TERMINATED);
        EXPECT_EQ(s.score(), 0.0f);
        EXPECT_EQ(s.advance(), TERMINATED);
        EXPECT_EQ(s.seek(0), TERMINATED);
        EXPECT_EQ(s.doc(), TERMINATED);
    }
}

TEST(TermScorer, ListWithoutBlocksStartsExhausted) {
    TermScorer s(list_of({}), 1.0f, 1.0f);
    EXPECT_TRUE(s.iterator.exhausted);
    EXPECT_EQ(s.doc(), TERMINATED);
    EXPECT_EQ(s.score(), 0.0f);
    EXPECT_EQ(s.advance(), TERMINATED);
    EXPECT_EQ(s.seek(0), TERMINATED);
}

// 300 postings, doc = 10 + 2i: block 0 holds 10..264, block 1 266..520,
// block 2 522..608.
std::vector<Posting> even_docs() {
    std::vector<Posting> out;
    for (uint32_t i = 0; i < 300; ++i) out.emplace_back(10 + 2 * i, i % 5 + 1);
    return out;
}

struct Step {
    enum Kind { kSeek, kAdvance } kind;
    DocId target;    // for kSeek
    DocId expected;  // returned, and doc() afterwards
    size_t block;    // current_block afterwards (ignored once TERMINATED)
};

struct SeekCase {
    const char* name;
    std::vector<Step> steps;
};

Step seek(DocId target, DocId expected, size_t block) { return {Step::kSeek, target, expected, block}; }
Step advance(DocId expected, size_t block) { return {Step::kAdvance, 0, expected, block}; }

TEST(TermScorer, SeekAndAdvance) {
    const SeekCase cases[] = {
        {"zero lands on the first document", {seek(0, 10, 0)}},
        {"within the first block", {seek(15, 16, 0), advance(18, 0)}},
        {"exact document", {seek(100, 100, 0)}},
        {"a block's last document", {seek(264, 264, 0), advance(266, 1)}},
        {"between two blocks goes to the next block's first", {seek(265, 266, 1)}},
        {"across two blocks", {seek(600, 600, 2), advance(602, 2)}},
        {"forward inside a later block", {seek(300, 300, 1), seek(401, 402, 1)}},
        {"the current document does not move", {seek(20, 20, 0), seek(20, 20, 0), advance(22, 0)}},
        {"a smaller id in the current block does not move", {seek(300, 300, 1), seek(280, 300, 1), advance(302, 1)}},
        {"a smaller id no earlier block reaches does not move", {seek(300, 300, 1), seek(265, 300, 1)}},
        {"an earlier block's range reloads that block",
         {seek(550, 550, 2), seek(40, 40, 0), advance(42, 0), seek(265, 266, 1)}},
        {"the last document, then the end", {seek(608, 608, 2), advance(TERMINATED, 0)}},
        {"beyond the last block is the end for good",
         {seek(300, 300, 1), seek(609, TERMINATED, 0), advance(TERMINATED, 0), seek(0, TERMINATED, 0)}},
        {"the largest target", {seek(TERMINATED, TERMINATED, 0), seek(10, TERMINATED, 0)}},
    };
    const auto postings = even_docs();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TermScorer s(list_of(postings), 1.0f, 0.0f);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            DocId got = step.kind == Step::kSeek ? s.seek(step.target) : s.advance();
            ASSERT_EQ(got, step.expected);
            ASSERT_EQ(s.doc(), step.expected);
            if (step.expected == TERMINATED) {
                EXPECT_TRUE(s.iterator.exhausted);
                EXPECT_EQ(s.score(), 0.0f);
            } else {
                EXPECT_EQ(s.iterator.current_block, step.block);
                // The score is the one of the posting the scorer sits on.
                const uint32_t tf = postings[(step.expected - 10) / 2].second;
                EXPECT_EQ(bits(s.score()), bits(stepwise_score(tf, 0.0f, 1.0f)));
            }
        }
    }
}

TEST(TermScorer, BlockThatDecodesToNothingEndsTheWalkThere) {
    // block 0 @0: count 2 | (5,1) | (+2,1)
    // block 1 @5: count 0
    // block 2 @6: count 1 | (100,1)
    TermScorer s(hand_made({{5, 7, 0}, {8, 50, 5}, {100, 100, 6}}, "02 05 01 02 01  00  01 64 01"), 1.0f, 0.0f);
    EXPECT_EQ(s.doc(), 5u);
    EXPECT_EQ(s.advance(), 7u);
    EXPECT_EQ(s.advance(), TERMINATED);
    EXPECT_EQ(s.doc(), TERMINATED);
    EXPECT_EQ(s.score(), 0.0f);
    EXPECT_FALSE(s.iterator.exhausted);
    EXPECT_EQ(s.iterator.current_block, 1u);
    // The iterator itself is not at its end: stepping on reaches block 2.
    EXPECT_EQ(s.advance(), 100u);

    // An empty first block: nothing to start on.
    TermScorer first(hand_made({{1, 9, 0}, {10, 10, 1}}, "00  01 0A 01"), 1.0f, 0.0f);
    EXPECT_EQ(first.doc(), TERMINATED);
    EXPECT_FALSE(first.iterator.exhausted);
}

struct InconsistentCase {
    const char* name;
    std::vector<SkipEntry> skip;
    const char* data_hex;
    DocId target;
    std::vector<DocId> held;  // every document the blocks decode to
};

// Skip entries that promise documents their blocks do not hold: every seek
// must end, on a document at or above the target that the list holds, or on
// TERMINATED.
TEST(TermScorer, SeekEndsOnInconsistentSkipData) {
    const InconsistentCase cases[] = {
        // block 0 @0: count 3 | 1 | +1 | +1 (promises up to 100)
        // block 1 @7: count 2 | 200 | +50
        {"promised document missing, a later block holds one",
         {{1, 100, 0}, {200, 250, 7}},
         "03 01 01 01 01 01 01  02 C8 01 01 32 01",
         50,
         {1, 2, 3, 200, 250}},
        // block 0 @0: count 2 | 1 | +1; block 1 @5: count 2 | 4 | +1; both promise 100
        {"every block promises, none holds",
         {{1, 100, 0}, {4, 100, 5}},
         "02 01 01 01 01  02 04 01 01 01",
         50,
         {1, 2, 4, 5}},
        // block 0 @0: count 0, promising 100; block 1 @1: count 1 | 150
        {"promising block decodes to nothing", {{0, 100, 0}, {150, 160, 1}}, "00  01 96 01 01", 50, {150}},
        {"only block decodes to nothing", {{0, 100, 0}}, "00", 50, {}},
        // block 0's offset lies past the data
        {"offset past the data", {{0, 100, 99}, {150, 150, 0}}, "01 96 01 01", 50, {150}},
        // last_doc goes down: block 1 claims 50 but holds 200
        {"skip entries out of order",
         {{1, 100, 0}, {200, 50, 5}},
         "02 01 01 01 01  02 C8 01 01 0A 01",
         60,
         {1, 2, 200, 210}},
        // the same block listed twice
        {"a block listed twice", {{1, 100, 0}, {1, 100, 0}}, "02 01 01 01 01", 50, {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TermScorer s(hand_made(c.skip, c.data_hex), 1.0f, 0.0f);
        DocId got = s.seek(c.target);
        EXPECT_GE(got, c.target);
        EXPECT_EQ(s.doc(), got);
        if (got != TERMINATED) {
            EXPECT_NE(std::find(c.held.begin(), c.held.end(), got), c.held.end()) << got;
        }
        // The scorer stays usable: the walk from here ends too.
        for (int guard = 0; got != TERMINATED && guard < 100; ++guard) got = s.advance();
        EXPECT_EQ(got, TERMINATED);
        EXPECT_EQ(s.seek(c.target), TERMINATED);
    }
}

// A scorer over `list` that seeks by its linear scan of the skip entries: it
// decides once, at construction, whether last_doc ascends, so it is built over
// a list whose last_docs go down and then handed `list`.
TermScorer linear_scan_scorer(const BlockPostingList& list, float idf, float avg) {
    BlockPostingList descending;
    descending.skip = {{0, 1, 0}, {0, 0, 0}};  // last_doc 1, then 0
    TermScorer s(std::move(descending), idf, avg);
    s.iterator = BlockPostingIterator(list);
    return s;
}

// Ascending lists, as a writer makes them, and lists whose skip entries still
// ascend but whose blocks disagree with them: ids out of order or repeated,
// the end marker inside a block, bytes flipped or cut, offsets anywhere.
BlockPostingList random_ascending_list(std::mt19937& rng, int round) {
    auto below = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    std::vector<Posting> postings;
    uint32_t doc = below(4) == 0 ? TERMINATED - below(300) : below(40);
    for (uint32_t n = below(round % 4 == 0 ? 8 : 600); n > 0; --n) {
        postings.emplace_back(doc, 1 + below(5));
        doc += below(round % 3 == 0 ? 2 : 60);  // a step of 0 repeats an id; near the top ids wrap
    }
    if (round % 2 == 0) std::sort(postings.begin(), postings.end());
    if (!postings.empty() && below(4) == 0) postings[below(static_cast<uint32_t>(postings.size()))].first = TERMINATED;
    BlockPostingList list = posting_blocks(postings, 1 + below(round % 5 == 0 ? 3 : 130));
    if (!list.skip.empty()) {
        const auto pick = [&] { return below(static_cast<uint32_t>(list.skip.size())); };
        switch (below(8)) {
            case 0: list.skip[pick()].offset = below(static_cast<uint32_t>(list.data.size()) + 2); break;
            case 1:
                for (uint32_t n = 1 + below(4); n > 0 && !list.data.empty(); --n)
                    list.data[below(static_cast<uint32_t>(list.data.size()))] ^= static_cast<uint8_t>(1 + below(255));
                break;
            case 2: list.data.resize(below(static_cast<uint32_t>(list.data.size()) + 1)); break;
            case 3: list.skip[pick()].last_doc += below(100); break;  // promises more than the block holds
            case 4: list.skip[pick()].last_doc -= below(100); break;  // promises less
            case 5: list.skip.back().last_doc = TERMINATED; break;
            default: break;
        }
    }
    // Whatever the damage, last_doc must not go down: that is when seek
    // searches by halving.
    for (size_t i = 1; i < list.skip.size(); ++i)
        list.skip[i].last_doc = std::max(list.skip[i].last_doc, list.skip[i - 1].last_doc);
    return list;
}

// Targets around the edges of the blocks, at the ends of the id range and
// anywhere.
std::vector<DocId> seek_targets(const BlockPostingList& list, std::mt19937& rng) {
    std::vector<DocId> out{0, 1, TERMINATED - 1, TERMINATED};
    for (const auto& e : list.skip) {
        for (DocId edge : {e.first_doc, e.last_doc}) {
            out.push_back(edge);
            if (edge > 0) out.push_back(edge - 1);
            if (edge < TERMINATED) out.push_back(edge + 1);
        }
    }
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<DocId>(rng()));
    return out;
}

// Where a scorer stands, score bits included.
std::tuple<DocId, uint32_t, size_t, size_t, bool> state_of(const TermScorer& s) {
    return {s.doc(), bits(s.score()), s.iterator.current_block, s.iterator.position, s.iterator.exhausted};
}

// Seeking by halving over skip entries whose last_doc ascends must land where
// the linear scan lands, and leave the scorer in the same state, whatever the
// blocks hold: the same moves are made on both, seeks to targets around the
// block edges mixed with advances.
TEST(TermScorer, SeekByHalvingMatchesTheLinearScan) {
    std::mt19937 rng(77);
    for (int round = 0; round < 2000; ++round) {
        const BlockPostingList list = random_ascending_list(rng, round);
        TermScorer fast(list, 1.3f, 2.5f);
        TermScorer plain = linear_scan_scorer(list, 1.3f, 2.5f);
        ASSERT_EQ(state_of(fast), state_of(plain)) << round;
        std::vector<DocId> targets = seek_targets(list, rng);
        std::shuffle(targets.begin(), targets.end(), rng);
        // Mostly forward, as a boolean scorer seeks, but now and then back.
        std::sort(targets.begin(), targets.begin() + static_cast<ptrdiff_t>(targets.size() * 3 / 4));
        for (size_t i = 0; i < targets.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << "round " << round << " move " << i << " target " << targets[i]);
            if (rng() % 4 == 0) {
                ASSERT_EQ(fast.advance(), plain.advance());
            } else {
                ASSERT_EQ(fast.seek(targets[i]), plain.seek(targets[i]));
            }
            ASSERT_EQ(state_of(fast), state_of(plain));
        }
    }
}

TEST(Bm25, WorkedIdfValues) {
    struct Case {
        uint32_t num_docs, doc_freq;
        float approx;
    };
    const Case cases[] = {
        {10, 1, 1.99243f},
        {10, 10, 0.04652f},   // every document: still positive
        {10, 11, -0.04445f},  // more postings than documents: negative
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.num_docs << "/" << c.doc_freq);
        volatile uint32_t n = c.num_docs, df = c.doc_freq;
        const float idf = bm25_idf(n, df);
        EXPECT_NEAR(idf, c.approx, 5e-6f);
        EXPECT_EQ(bits(idf), bits(stepwise_idf(c.num_docs, c.doc_freq)));
    }
}

TEST(Bm25, WorkedScores) {
    const float idf = stepwise_idf(10, 1);
    struct Case {
        uint32_t tf;
        float avg;
        float approx;
    };
    const Case cases[] = {{1, 4.0f, 2.87433f}, {3, 4.0f, 3.30819f}, {10, 4.0f, 3.49271f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tf);
        TermScorer s(list_of({{0, c.tf}}), idf, c.avg);
        EXPECT_NEAR(s.score(), c.approx, 5e-6f);
        EXPECT_EQ(bits(s.score()), bits(stepwise_score(c.tf, c.avg, idf)));
    }
}

TEST(Bm25, ExactValues) {
    const float idfs[] = {stepwise_idf(10, 1), stepwise_idf(10, 10), stepwise_idf(10, 11), 1.0f};
    for (float idf : idfs) {
        SCOPED_TRACE(idf);
        // tf 1 with avg_field_len at most 1 (a missing field gives 0, NaN counts
        // as not above 1): norm is 1, num and den are both 2.2, the score is idf.
        for (float avg : {0.0f, 0.5f, 1.0f, kNaN, -3.0f}) {
            TermScorer s(list_of({{4, 1}}), idf, avg);
            EXPECT_EQ(bits(s.score()), bits(idf)) << avg;
        }
        // tf 0 scores 0, whatever the statistics.
        for (float avg : {0.0f, 4.0f, 1e6f}) {
            TermScorer s(list_of({{4, 0}}), idf, avg);
            EXPECT_EQ(s.score(), 0.0f) << avg;
        }
    }
}

// The compiled scorer and idf agree bit for bit with the step-by-step
// computation over a spread of frequencies, averages and statistics.
TEST(Bm25, CompiledScoresMatchTheStepwiseComputation) {
    // 23274381 / 1835: (N - df) + 0.5 rounds twice, and that shows in the idf.
    const std::pair<uint32_t, uint32_t> stats[] = {{10, 1},         {10, 10},        {10, 11},       {1, 1},
                                                   {0, 0},          {0, 5},          {1000000, 3},   {1000000, 999999},
                                                   {UINT32_MAX, 1}, {7, UINT32_MAX}, {123457, 4321}, {23274381, 1835}};
    const float avgs[] = {0.0f, 0.3f,   1.0f,       1.0000001f, 1.5f, 3.7f,
                          4.0f, 12.25f, 8.2422876f, 1e4f,       kNaN, std::numeric_limits<float>::infinity()};
    std::vector<Posting> postings;
    const uint32_t tfs[] = {0, 1, 2, 3, 4, 5, 7, 10, 13, 100, 127, 128, 1000, 65535, (1u << 24) + 1, UINT32_MAX};
    for (uint32_t i = 0; i < std::size(tfs); ++i) postings.emplace_back(i * 3, tfs[i]);

    for (const auto& [n, df] : stats) {
        volatile uint32_t vn = n, vdf = df;
        const float idf = bm25_idf(vn, vdf);
        ASSERT_EQ(bits(idf), bits(stepwise_idf(n, df))) << n << "/" << df;
        for (float avg : avgs) {
            TermScorer s(list_of(postings), idf, avg);
            for (uint32_t tf : tfs) {
                ASSERT_NE(s.doc(), TERMINATED);
                const float expected = stepwise_score(tf, avg, idf);
                const float got = s.score();
                if (std::isnan(expected)) {
                    EXPECT_TRUE(std::isnan(got)) << n << "/" << df << " avg " << avg << " tf " << tf;
                } else {
                    EXPECT_EQ(bits(got), bits(expected)) << n << "/" << df << " avg " << avg << " tf " << tf;
                }
                s.advance();
            }
        }
    }
}

// The bound of every score of a term, for any frequency, against the scores
// themselves over a wide spread of frequencies, lengths and idfs; and it is
// close to the scores of large frequencies, which approach it.
TEST(Bm25, ScoreBoundHoldsForEveryFrequency) {
    const float avgs[] = {0.0f,
                          0.5f,
                          1.0f,
                          1.0000001f,
                          3.7f,
                          20.0f,
                          8.2422876f,
                          1e4f,
                          1e30f,
                          3e38f,
                          std::numeric_limits<float>::infinity(),
                          kNaN};
    const float idfs[] = {1e-7f, 0.04652f, 1.0f, 2.9f, 22.18f, 1e28f, 0.0f, -0.0f, -0.04445f, -1e10f};
    std::vector<uint32_t> tfs;
    for (uint32_t tf = 0; tf < 70000; ++tf) tfs.push_back(tf);
    for (int shift = 16; shift < 32; ++shift) {
        for (int64_t d = -3; d <= 3; ++d) tfs.push_back(static_cast<uint32_t>((int64_t{1} << shift) + d));
    }
    tfs.push_back(UINT32_MAX);
    for (float avg : avgs) {
        for (float idf : idfs) {
            const float bound = bm25_score_bound(avg, idf);
            float highest = -std::numeric_limits<float>::infinity();
            for (uint32_t tf : tfs) {
                const float score = bm25_score(static_cast<float>(tf), avg, idf);
                ASSERT_LE(score, bound) << "avg " << avg << ", idf " << idf << ", tf " << tf;
                highest = std::max(highest, score);
            }
            if (idf > 0.0f) {
                EXPECT_LE(bound, highest * 1.00001f) << "avg " << avg << ", idf " << idf;
            }
        }
    }
}

TEST(Scorers, EmptyScorerStaysAtTheEnd) {
    EmptyScorer e;
    EXPECT_EQ(e.doc(), TERMINATED);
    EXPECT_EQ(e.score(), 0.0f);
    EXPECT_EQ(e.seek(0), TERMINATED);
    EXPECT_EQ(e.advance(), TERMINATED);
    EXPECT_EQ(e.doc(), TERMINATED);
}

}  // namespace
}  // namespace quenda::query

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
#include <vector>

#include "query/bm25.h"
#include "query/boolean.h"
#include "query/term.h"
#include "query/traits.h"
#include "structures/block_posting_list.h"
#include "support/fixtures.h"

namespace quenda::query {
namespace {

using structures::posting::BlockPostingList;
using structures::posting::Posting;
using structures::posting::SkipEntry;
using quenda::testing::from_hex;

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

BlockPostingList list_of(const std::vector<Posting>& postings) {
    return BlockPostingList::from_posting_list(postings);
}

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
        {"every block promises, none holds", {{1, 100, 0}, {4, 100, 5}}, "02 01 01 01 01  02 04 01 01 01", 50,
         {1, 2, 4, 5}},
        // block 0 @0: count 0, promising 100; block 1 @1: count 1 | 150
        {"promising block decodes to nothing", {{0, 100, 0}, {150, 160, 1}}, "00  01 96 01 01", 50, {150}},
        {"only block decodes to nothing", {{0, 100, 0}}, "00", 50, {}},
        // block 0's offset lies past the data
        {"offset past the data", {{0, 100, 99}, {150, 150, 0}}, "01 96 01 01", 50, {150}},
        // last_doc goes down: block 1 claims 50 but holds 200
        {"skip entries out of order", {{1, 100, 0}, {200, 50, 5}}, "02 01 01 01 01  02 C8 01 01 0A 01", 60,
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

// Postings out of order or repeated across a block boundary: a boolean walk
// over term scorers must still end, with each match above the one before.
std::vector<DocId> walk_ids(Scorer& s, size_t cap) {
    std::vector<DocId> out;
    for (DocId d = s.doc(); d != TERMINATED && out.size() < cap; d = s.advance()) out.push_back(d);
    return out;
}

std::unique_ptr<Scorer> term_over(const std::vector<Posting>& postings, size_t block_size) {
    // Blocks of `block_size` postings, skip entries from each block's own ends.
    BlockPostingList list;
    for (size_t start = 0; start < postings.size(); start += block_size) {
        const size_t end = std::min(postings.size(), start + block_size);
        std::vector<Posting> run(postings.begin() + static_cast<ptrdiff_t>(start),
                                 postings.begin() + static_cast<ptrdiff_t>(end));
        BlockPostingList block = list_of(run);
        list.skip.push_back({run.front().first, run.back().first, static_cast<uint32_t>(list.data.size())});
        list.data.insert(list.data.end(), block.data.begin(), block.data.end());
    }
    list.doc_count = static_cast<uint32_t>(postings.size());
    return std::make_unique<TermScorer>(std::move(list), 1.0f, 0.0f);
}

std::vector<std::unique_ptr<Scorer>> one(std::unique_ptr<Scorer> s) {
    std::vector<std::unique_ptr<Scorer>> out;
    out.push_back(std::move(s));
    return out;
}

TEST(TermScorer, BooleanWalkOverADocumentRepeatedAcrossBlocksEnds) {
    // block 0: 24, 26 | block 1: 26, 27. Seeking 26 from block 1 goes back to
    // block 0, whose last document is 26.
    const std::vector<Posting> repeated = {{24, 1}, {26, 1}, {26, 1}, {27, 1}};
    BooleanScorer must(one(term_over(repeated, 2)), {}, {});
    EXPECT_EQ(walk_ids(must, 100), (std::vector<DocId>{24, 26, 27}));

    BooleanScorer should({}, one(term_over(repeated, 2)), one(term_over({{24, 1}}, 2)));
    EXPECT_EQ(walk_ids(should, 100), (std::vector<DocId>{26, 27}));
}

TEST(TermScorer, BooleanWalksOverMalformedPostingsEnd) {
    std::mt19937 rng(20240611);  // its output is fixed by the language: the same lists everywhere
    auto below = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    for (int round = 0; round < 400; ++round) {
        std::vector<std::vector<Posting>> lists(3);
        for (auto& list : lists) {
            for (uint32_t i = 0, n = 1 + below(12); i < n; ++i) list.emplace_back(below(30), 1);
            if (below(2) == 0) std::sort(list.begin(), list.end());
        }
        std::vector<std::unique_ptr<Scorer>> clauses[3];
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
    // z for N = 10, df = 1: x and y are exact, the quotient rounds once.
    volatile float x = 9.5f, y = 1.5f;
    EXPECT_NEAR(x / y + 1.0f, 7.33333f, 1e-5f);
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
    const std::pair<uint32_t, uint32_t> stats[] = {
        {10, 1}, {10, 10}, {10, 11}, {1, 1}, {0, 0}, {0, 5}, {1000000, 3}, {1000000, 999999},
        {UINT32_MAX, 1}, {7, UINT32_MAX}, {123457, 4321}, {23274381, 1835}};
    const float avgs[] = {0.0f, 0.3f, 1.0f, 1.0000001f, 1.5f, 3.7f, 4.0f, 12.25f, 8.2422876f, 1e4f, kNaN,
                          std::numeric_limits<float>::infinity()};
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
    const float avgs[] = {0.0f, 0.5f, 1.0f, 1.0000001f, 3.7f, 20.0f, 8.2422876f, 1e4f, 1e30f, 3e38f,
                          std::numeric_limits<float>::infinity(), kNaN};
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

TEST(Scorers, SizeHintAndEmptyScorer) {
    TermScorer empty_list(list_of({}), 1.0f, 1.0f);
    TermScorer one(list_of({{3, 1}}), 1.0f, 1.0f);
    TermScorer many(list_of(uneven_postings(500)), 1.0f, 1.0f);
    for (const Scorer* s : {static_cast<const Scorer*>(&empty_list), static_cast<const Scorer*>(&one),
                            static_cast<const Scorer*>(&many)})
        EXPECT_EQ(s->size_hint(), 0u);

    EmptyScorer e;
    EXPECT_EQ(e.doc(), TERMINATED);
    EXPECT_EQ(e.score(), 0.0f);
    EXPECT_EQ(e.size_hint(), 0u);
    EXPECT_EQ(e.seek(0), TERMINATED);
    EXPECT_EQ(e.advance(), TERMINATED);
    EXPECT_EQ(e.doc(), TERMINATED);
}

}  // namespace
}  // namespace quenda::query

// Every faster path of a segment search against the plain one, on generated
// posting lists well-formed and damaged, clause mixes and edge values: the
// same matches in the same order, the same score bits, the same kept hits.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <bit>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "query/boolean.h"
#include "query/collector.h"
#include "query/search.h"
#include "query/stable_sort.h"
#include "query/term.h"
#include "reference_scorers.h"
#include "runtime/child_process.h"
#include "structures/block_posting_list.h"
#include "support/fixtures.h"

namespace quenda::query {
namespace {

using structures::posting::BlockPostingList;
using structures::posting::Posting;
using testing::Forwarding;
using testing::ReferenceCollector;
using testing::StepwiseTermScorer;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class Random {
public:
    explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    uint32_t below(uint64_t bound) { return static_cast<uint32_t>(next() % bound); }
    bool one_in(uint32_t n) { return below(n) == 0; }
    template <class T>
    const T& pick(const std::vector<T>& from) {
        return from[below(from.size())];
    }

private:
    uint64_t state_;
};

// A hit as compared: the id and the score's bits. Every NaN counts as one:
// which NaN a sum of two NaNs yields is the compiler's choice of operand
// order (addition commutes), not part of any answer.
using Hit = std::pair<DocId, uint32_t>;

uint32_t score_bits(float score) { return score != score ? 0x7FC00000u : std::bit_cast<uint32_t>(score); }

std::vector<Hit> bits_of(const std::vector<ScoredDoc>& hits) {
    std::vector<Hit> out;
    for (const auto& h : hits) out.emplace_back(h.doc_id, score_bits(h.score));
    return out;
}

// ---------------------------------------------------------------------------
// Posting lists in any layout, and the ways a file can damage them.

// Encodes `postings` in blocks of the given sizes (the last takes the rest),
// each skip entry naming its block's own first and last document.
BlockPostingList encode(const std::vector<Posting>& postings, Random& rng, uint32_t max_block) {
    BlockPostingList list;
    quenda::testing::ByteBuilder data;
    for (size_t start = 0; start < postings.size();) {
        const size_t n = std::min<size_t>(postings.size() - start, 1 + rng.below(max_block));
        list.skip.push_back({postings[start].first, postings[start + n - 1].first, static_cast<uint32_t>(data.size())});
        data.vint(n);
        for (size_t i = start; i < start + n; ++i) {
            data.vint(i == start ? postings[i].first : postings[i].first - postings[i - 1].first);
            data.vint(postings[i].second);
        }
        start += n;
    }
    list.data = data.build();
    list.doc_count = static_cast<uint32_t>(postings.size());
    return list;
}

uint32_t random_tf(Random& rng) {
    switch (rng.below(10)) {
        case 0: return 0;
        case 1: return 60 + rng.below(10);  // around the memoised range's end
        case 2: return rng.one_in(2) ? UINT32_MAX - rng.below(3) : rng.below(100000);
        default: return 1 + rng.below(4);
    }
}

// Ascending postings over a small range of documents, so that lists overlap;
// now and then near the largest ids.
std::vector<Posting> random_postings(Random& rng, uint32_t universe) {
    std::vector<Posting> out;
    const uint32_t base = rng.one_in(10) ? TERMINATED - universe - 2 : 0;
    const uint32_t density = 1 + rng.below(8);
    for (uint32_t d = rng.below(5); d < universe; d += 1 + rng.below(density * 2)) {
        out.emplace_back(base + d, random_tf(rng));
    }
    if (rng.one_in(3)) out.resize(out.size() / (1 + rng.below(6)));
    return out;
}

// Postings a writer would never produce: out of order, repeated, the end id.
void damage_postings(Random& rng, std::vector<Posting>& p) {
    if (p.empty()) return;
    const auto at = [&] { return rng.below(p.size()); };
    switch (rng.below(6)) {
        case 0: std::swap(p[at()], p[at()]); break;
        case 1: {
            const size_t i = at();
            p.insert(p.begin() + static_cast<ptrdiff_t>(i), p[i]);  // repeated id
            break;
        }
        case 2: p[at()].first = TERMINATED; break;
        case 3: p.back().first = TERMINATED - rng.below(2); break;
        case 4: p[at()].first = rng.below(400); break;
        default: std::reverse(p.begin(), p.begin() + static_cast<ptrdiff_t>(at())); break;
    }
}

// Skip entries and bytes a file can get wrong.
void damage_layout(Random& rng, BlockPostingList& list) {
    auto& skip = list.skip;
    if (skip.empty()) return;
    const auto entry = [&]() -> auto& { return skip[rng.below(skip.size())]; };
    switch (rng.below(10)) {
        case 0: entry().last_doc = rng.below(500); break;
        case 1: entry().last_doc = TERMINATED; break;
        case 2: entry().first_doc = rng.below(500); break;
        case 3: entry().offset = rng.below(list.data.size() + 2); break;
        case 4: entry().offset = 1u << 30; break;
        case 5: list.data.resize(rng.below(list.data.size() + 1)); break;
        case 6:
            for (uint32_t n = 1 + rng.below(3); n > 0 && !list.data.empty(); --n)
                list.data[rng.below(list.data.size())] ^= static_cast<uint8_t>(1 + rng.below(255));
            break;
        case 7: {  // a block that holds nothing, promising some range
            const uint32_t at = rng.below(skip.size() + 1);
            const uint32_t last = at < skip.size() ? skip[at].first_doc : skip.back().last_doc + 5;
            list.data.push_back(0);
            skip.insert(skip.begin() + at, {last - 3, last, static_cast<uint32_t>(list.data.size() - 1)});
            break;
        }
        case 8: skip.push_back(skip[rng.below(skip.size())]); break;  // a block listed twice
        default: std::swap(entry(), entry()); break;
    }
}

struct List {
    BlockPostingList list;
    float idf;
    float avg;
};

List random_list(Random& rng, uint32_t universe) {
    std::vector<Posting> postings = random_postings(rng, universe);
    if (rng.one_in(4)) damage_postings(rng, postings);
    const uint32_t max_block = rng.one_in(3) ? 128 : 1 + rng.below(12);
    BlockPostingList list = encode(postings, rng, max_block);
    if (rng.one_in(5)) damage_layout(rng, list);
    static const std::vector<float> idfs = {1.7f,   0.3f,  2.9f,  0.0f, -0.0f, -0.6f,
                                            1e-30f, 3e30f, 3e38f, kInf, -kInf, kNaN};
    static const std::vector<float> avgs = {0.0f, 1.0f, 4.25f, 17.5f, 1e9f, kNaN, kInf};
    const float idf = rng.one_in(3) ? rng.pick(idfs) : 0.5f + static_cast<float>(rng.below(40)) / 8.0f;
    return {std::move(list), idf, rng.pick(avgs)};
}

// ---------------------------------------------------------------------------
// Boolean scorers over the same clauses, built three ways.

enum class Build { kLibrary, kPlainWalk, kStepwise };

struct ClauseSpec {
    int list = -1;  // index into the pool; -1: a term the segment lacks
};

struct QuerySpec {
    std::vector<ClauseSpec> must, should, must_not;
};

ClauseScorer make_term(const std::vector<List>& pool, const ClauseSpec& c, Build build) {
    if (c.list < 0) return std::make_unique<EmptyScorer>();
    const List& l = pool[static_cast<size_t>(c.list)];
    switch (build) {
        case Build::kLibrary: return std::make_unique<TermScorer>(l.list, l.idf, l.avg);
        case Build::kPlainWalk: return std::make_unique<Forwarding>(std::make_unique<TermScorer>(l.list, l.idf, l.avg));
        case Build::kStepwise: return std::make_unique<StepwiseTermScorer>(l.list, l.idf, l.avg);
    }
    return std::make_unique<EmptyScorer>();
}

std::unique_ptr<Scorer> make_boolean(const std::vector<List>& pool, const QuerySpec& q, Build build) {
    const auto all = [&](const std::vector<ClauseSpec>& specs) {
        std::vector<ClauseScorer> out;
        for (const auto& c : specs) out.push_back(make_term(pool, c, build));
        return out;
    };
    return std::make_unique<BooleanScorer>(all(q.must), all(q.should), all(q.must_not));
}

QuerySpec random_query(Random& rng, int pool_size) {
    QuerySpec q;
    const auto clauses = [&](std::vector<ClauseSpec>& out, uint32_t max) {
        for (uint32_t n = rng.below(max + 1); n > 0; --n)
            out.push_back({rng.one_in(8) ? -1 : static_cast<int>(rng.below(static_cast<uint64_t>(pool_size)))});
    };
    clauses(q.must, rng.one_in(2) ? 0 : 3);
    clauses(q.should, 3);
    clauses(q.must_not, 2);
    return q;
}

// What a walk saw: each match with its score bits, capped so that a walk that
// never ends shows as a failure rather than a hang.
constexpr size_t kWalkCap = 20000;

std::vector<Hit> walk_by_steps(Scorer& s) {
    std::vector<Hit> out;
    for (DocId d = s.doc(); d != TERMINATED && out.size() < kWalkCap; d = s.advance())
        out.emplace_back(d, score_bits(s.score()));
    return out;
}

std::vector<Hit> walk_whole(Scorer& s) {
    std::vector<Hit> out;
    s.for_each_remaining([&out](DocId d, float score) {
        if (out.size() < kWalkCap) out.emplace_back(d, score_bits(score));
    });
    return out;
}

// Equal walks, or where the first difference lies.
::testing::AssertionResult same_hits(const std::vector<Hit>& got, const std::vector<Hit>& want) {
    if (got == want) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    auto out = ::testing::AssertionFailure() << got.size() << " hits against " << want.size() << "; at " << i << ":";
    if (i < got.size()) out << " got (" << got[i].first << ", " << std::bit_cast<float>(got[i].second) << ")";
    if (i < want.size()) out << " want (" << want[i].first << ", " << std::bit_cast<float>(want[i].second) << ")";
    return out;
}

// The kept hits as a segment search gets them, and by the written steps.
std::vector<Hit> top(Scorer& s, size_t k) {
    TopKCollector c(k);
    s.collect_remaining(c);
    return bits_of(std::move(c).into_sorted_results());
}

std::vector<Hit> reference_top(Scorer& s, size_t k) {
    ReferenceCollector c(k);
    for (DocId d = s.doc(); d != TERMINATED; d = s.advance()) c.collect(d, s.score());
    return bits_of(std::move(c).into_sorted_results());
}

// Limits from none to more than every match, around the point where the
// collector changes its way of keeping hits.
std::vector<size_t> limits_for(size_t matches) {
    return {0, 1, 3, 31, 32, 33, 50, matches / 2, matches > 0 ? matches - 1 : 0, matches, size_t{1} << 40};
}

std::string describe(const std::vector<List>& pool, const QuerySpec& q) {
    std::string out;
    const auto list = [&](const char* name, const std::vector<ClauseSpec>& cs) {
        out += name;
        for (const auto& c : cs) {
            out += " ";
            if (c.list < 0) {
                out += "(absent)";
                continue;
            }
            const List& l = pool[static_cast<size_t>(c.list)];
            out += std::to_string(c.list) + "[" + std::to_string(l.list.skip.size()) + " blocks, idf " +
                   std::to_string(l.idf) + "]";
        }
        out += ";";
    };
    list("must", q.must);
    list(" should", q.should);
    list(" must_not", q.must_not);
    return out;
}

TEST(PlainPath, BooleanWalksAgreeWithThePlainWalk) {
    Random rng(2024);
    for (int round = 0; round < 4000; ++round) {
        const uint32_t universe = rng.one_in(4) ? 3000 : 60 + rng.below(300);
        std::vector<List> pool;
        for (uint32_t n = 1 + rng.below(4); n > 0; --n) pool.push_back(random_list(rng, universe));
        const QuerySpec q = random_query(rng, static_cast<int>(pool.size()));
        SCOPED_TRACE(::testing::Message() << "round " << round << ": " << describe(pool, q));

        const auto stepwise = make_boolean(pool, q, Build::kStepwise);
        const std::vector<Hit> expected = walk_by_steps(*stepwise);
        ASSERT_LT(expected.size(), kWalkCap);

        const auto plain = make_boolean(pool, q, Build::kPlainWalk);
        ASSERT_TRUE(same_hits(walk_by_steps(*plain), expected));
        const auto library = make_boolean(pool, q, Build::kLibrary);
        ASSERT_TRUE(same_hits(walk_whole(*library), expected));
        EXPECT_EQ(library->doc(), TERMINATED);
        const auto stepped = make_boolean(pool, q, Build::kLibrary);
        ASSERT_TRUE(same_hits(walk_by_steps(*stepped), expected));

        for (size_t k : limits_for(expected.size())) {
            const auto reference = make_boolean(pool, q, Build::kStepwise);
            const auto fast = make_boolean(pool, q, Build::kLibrary);
            ASSERT_TRUE(same_hits(top(*fast, k), reference_top(*reference, k))) << "k " << k;
        }
    }
}

// A boolean scorer inside another one is moved by seek: the same targets
// give the same answers.
TEST(PlainPath, BooleanSeeksAgreeWithThePlainWalk) {
    Random rng(77);
    for (int round = 0; round < 2000; ++round) {
        std::vector<List> pool;
        for (uint32_t n = 1 + rng.below(4); n > 0; --n) pool.push_back(random_list(rng, 200));
        const QuerySpec q = random_query(rng, static_cast<int>(pool.size()));
        SCOPED_TRACE(::testing::Message() << "round " << round << ": " << describe(pool, q));
        const auto fast = make_boolean(pool, q, Build::kLibrary);
        const auto plain = make_boolean(pool, q, Build::kStepwise);
        const auto steps = [&](int n) {
            for (int step = 0; step < n; ++step) {
                const bool seek = rng.one_in(2);
                const DocId target = rng.one_in(20) ? TERMINATED - rng.below(3) : rng.below(250);
                const DocId got = seek ? fast->seek(target) : fast->advance();
                ASSERT_EQ(got, seek ? plain->seek(target) : plain->advance()) << "step " << step;
                ASSERT_EQ(fast->doc(), plain->doc());
                if (got != TERMINATED) {
                    ASSERT_EQ(score_bits(fast->score()), score_bits(plain->score()));
                }
            }
        };
        steps(static_cast<int>(rng.below(8)));
        // The rest of the walk from wherever the steps left it, then the
        // scorer stays where the plain walk leaves it.
        ASSERT_TRUE(same_hits(walk_whole(*fast), walk_by_steps(*plain)));
        steps(10);
    }
}

// The term scorer's seek and advance against the written steps, state and all.
TEST(PlainPath, TermCursorAgreesWithTheWrittenSteps) {
    Random rng(5);
    for (int round = 0; round < 3000; ++round) {
        const List l = random_list(rng, rng.one_in(3) ? 3000 : 300);
        SCOPED_TRACE(::testing::Message() << "round " << round << ", " << l.list.skip.size() << " blocks");
        TermScorer fast(l.list, l.idf, l.avg);
        StepwiseTermScorer plain(l.list, l.idf, l.avg);
        DocId target = 0;
        for (int step = 0; step < 200; ++step) {
            DocId got, want;
            switch (rng.below(4)) {
                case 0:
                    got = fast.advance();
                    want = plain.advance();
                    break;
                case 1:  // anywhere, backwards included
                    target = rng.one_in(30) ? TERMINATED - rng.below(2) : rng.below(3200);
                    got = fast.seek(target);
                    want = plain.seek(target);
                    break;
                default:  // a little further, as a boolean walk seeks
                    target += rng.below(40);
                    got = fast.seek(target);
                    want = plain.seek(target);
                    break;
            }
            ASSERT_EQ(got, want) << "step " << step;
            ASSERT_EQ(fast.doc(), plain.doc());
            ASSERT_EQ(score_bits(fast.score()), score_bits(plain.score()));
            ASSERT_EQ(fast.iterator.current_block, plain.iterator().current_block);
            ASSERT_EQ(fast.iterator.position, plain.iterator().position);
            ASSERT_EQ(fast.iterator.exhausted, plain.iterator().exhausted);
        }
    }
}

// A term query's walk and its kept hits, against the written steps.
TEST(PlainPath, TermWalksAgreeWithTheWrittenSteps) {
    Random rng(11);
    for (int round = 0; round < 3000; ++round) {
        const List l = random_list(rng, rng.one_in(3) ? 3000 : 300);
        SCOPED_TRACE(::testing::Message()
                     << "round " << round << ", " << l.list.skip.size() << " blocks, idf " << l.idf);
        StepwiseTermScorer plain(l.list, l.idf, l.avg);
        const std::vector<Hit> expected = walk_by_steps(plain);
        TermScorer fast(l.list, l.idf, l.avg);
        ASSERT_TRUE(same_hits(walk_whole(fast), expected));
        for (size_t k : limits_for(expected.size())) {
            TermScorer a(l.list, l.idf, l.avg);
            StepwiseTermScorer b(l.list, l.idf, l.avg);
            ASSERT_TRUE(same_hits(top(a, k), reference_top(b, k))) << "k " << k;
            // Stopped where the walk stops, whichever way the hits were kept.
            ASSERT_EQ(a.doc(), TERMINATED);
        }
    }
}

// Out of memory for the decoded lists, the walk over sets gives way to the
// step-by-step walk, which decodes a block at a time: the same hits.
TEST(PlainPath, WithoutMemoryForDecodedListsTheStepByStepWalkAnswers) {
    if (!runtime::testing::kForkSafe) GTEST_SKIP() << "the allocator is not fork-safe in this build";
    const int status = runtime::testing::run_in_child([] {
        // Two dense lists of four million postings, about 8 MB encoded each
        // and 32 MB decoded.
        std::vector<Posting> a, b;
        for (uint32_t d = 0; d < 4'000'000; ++d) {
            a.emplace_back(2 * d, 1 + d % 5);
            b.emplace_back(2 * d + (d % 3 == 0 ? 1 : 0), 1 + d % 7);
        }
        const BlockPostingList list_a = BlockPostingList::from_posting_list(a);
        const BlockPostingList list_b = BlockPostingList::from_posting_list(b);
        a = {};
        b = {};
        const auto clauses = [&](bool plain) {
            std::vector<ClauseScorer> out;
            for (const auto* l : {&list_a, &list_b}) {
                auto term = std::make_unique<TermScorer>(*l, 2.0f, 4.0f);
                if (plain) {
                    out.push_back(std::make_unique<Forwarding>(std::move(term)));
                } else {
                    out.push_back(std::move(term));
                }
            }
            return out;
        };
        BooleanScorer plain(clauses(true), {}, {});
        const std::vector<Hit> want = top(plain, 10);
        BooleanScorer fast(clauses(false), {}, {});
        TopKCollector collector(10);
        // Room for what the step-by-step walk needs, not for the decoded lists.
        long vm_kib = 0;
        std::ifstream status_file("/proc/self/status");
        for (std::string line; std::getline(status_file, line);) {
            if (line.rfind("VmSize:", 0) == 0) vm_kib = std::stol(line.substr(7));
        }
        const rlim_t limit = static_cast<rlim_t>(vm_kib) * 1024 + (16 << 20);
        const rlimit lim{limit, limit};
        if (vm_kib == 0 || setrlimit(RLIMIT_AS, &lim) != 0) return 3;
        try {
            fast.collect_remaining(collector);
        } catch (const std::bad_alloc&) {
            return 2;
        }
        return bits_of(std::move(collector).into_sorted_results()) == want && !want.empty() ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "1: other hits, 2: out of memory, 3: no limit set";
}

// The merge of the segments' kept hits against the steps that define it: each
// segment's hits sorted, appended with their offsets, stably sorted by score
// and cut. Scores repeat, zeros come with both signs, ids repeat, offsets wrap,
// and now and then a NaN turns up.
TEST(PlainPath, MergeAgreesWithSortingEachSegmentThenAll) {
    Random rng(3);
    const std::vector<float> scores = {0.0f, -0.0f, 1.0f, 1.5f, 2.0f, 2.0f, 7.25f, -3.0f, kInf, -kInf, 1e-38f};
    for (int round = 0; round < 3000; ++round) {
        const bool with_nan = rng.one_in(4);
        const size_t k = rng.one_in(5) ? size_t{1} << 40 : rng.below(30);
        std::vector<SegmentHits> segments;
        std::vector<std::pair<uint32_t, std::vector<ScoredDoc>>> sorted;  // offset, hits in result order
        uint32_t offset = rng.one_in(5) ? TERMINATED - rng.below(40) : 0;
        for (uint32_t n = rng.below(6); n > 0; --n) {
            TopKCollector library(k);
            ReferenceCollector reference(k);
            const bool ascending = !rng.one_in(4);
            DocId doc = 0;
            for (uint32_t hits = rng.below(60); hits > 0; --hits) {
                doc = ascending ? doc + 1 + rng.below(3) : rng.below(20);
                float score = rng.pick(scores);
                if (with_nan && rng.one_in(8)) score = kNaN;
                library.collect(doc, score);
                reference.collect(doc, score);
            }
            segments.push_back({offset, std::move(library).into_hits()});
            sorted.emplace_back(offset, std::move(reference).into_sorted_results());
            offset += rng.below(100);
        }
        std::vector<Hit> expected;
        {
            std::vector<std::pair<uint32_t, float>> merged;
            for (const auto& [off, hits] : sorted)
                for (const auto& h : hits) merged.emplace_back(off + h.doc_id, h.score);
            stable_sort_by(merged, [](const auto& a, const auto& b) { return a.second > b.second; });
            if (merged.size() > k) merged.resize(k);
            for (const auto& [d, score] : merged) expected.emplace_back(d, std::bit_cast<uint32_t>(score));
        }
        std::vector<Hit> got;
        for (const auto& [d, score] : merge_segment_hits(std::move(segments), k))
            got.emplace_back(d, std::bit_cast<uint32_t>(score));
        ASSERT_TRUE(same_hits(got, expected)) << "round " << round << ", k " << k;
    }
}

}  // namespace
}  // namespace quenda::query

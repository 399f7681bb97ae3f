#include "query/collector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "query/stable_sort.h"

namespace quenda::query {
namespace {

std::vector<DocId> collect_ids(size_t k, const std::vector<std::pair<DocId, float>>& hits) {
    TopKCollector c(k);
    for (const auto& [d, s] : hits) c.collect(d, s);
    std::vector<DocId> ids;
    for (const auto& hit : std::move(c).into_sorted_results()) ids.push_back(hit.doc_id);
    return ids;
}

TEST(TopKCollector, KeepsTheBestInResultOrder) {
    struct Case {
        size_t k;
        std::vector<std::pair<DocId, float>> hits;
        std::vector<DocId> expected;
    };
    const Case cases[] = {
        {2, {{1, 3.0f}, {2, 5.0f}, {3, 5.0f}, {4, 4.0f}}, {2, 3}},
        {2, {{1, 5.0f}, {2, 5.0f}, {3, 5.0f}}, {1, 2}},     // an equal score does not get in
        {2, {{1, 3.0f}, {2, 3.0f}, {3, 4.0f}}, {3, 1}},     // the higher id among the lowest leaves
        {5, {{4, 1.0f}, {9, 2.0f}, {2, 2.0f}}, {2, 9, 4}},  // fewer than k: all, sorted
        {0, {{1, 1.0f}, {2, 9.0f}}, {}},
        {1, {}, {}},
        {3, {{1, -1.0f}, {2, -3.0f}, {3, 0.0f}, {4, -2.0f}}, {3, 1, 4}},
    };
    for (const auto& c : cases) EXPECT_EQ(collect_ids(c.k, c.hits), c.expected);
}

TEST(TopKCollector, AgreesWithAFullSortOnManyHits) {
    std::vector<std::pair<DocId, float>> hits;
    uint32_t x = 12345;
    for (DocId d = 0; d < 5000; ++d) {
        x = x * 1103515245u + 12345u;
        hits.emplace_back(d, static_cast<float>((x >> 16) % 50));  // many ties
    }
    for (size_t k : {1u, 7u, 100u, 4999u, 5000u, 6000u}) {
        std::vector<ScoredDoc> all;
        for (const auto& [d, s] : hits) all.push_back({d, s});
        stable_sort_by(all, comes_before);
        all.resize(std::min(k, all.size()));
        std::vector<DocId> expected;
        for (const auto& h : all) expected.push_back(h.doc_id);
        EXPECT_EQ(collect_ids(k, hits), expected) << k;
    }
}

TEST(TopKCollector, NotANumberNeverEntersAFullCollector) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(collect_ids(2, {{1, 1.0f}, {2, 2.0f}, {3, nan}}), (std::vector<DocId>{2, 1}));
    // While the top hit is NaN nothing is admitted.
    auto ids = collect_ids(1, {{1, nan}, {2, 5.0f}});
    EXPECT_EQ(ids, std::vector<DocId>{1});
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// With NaN scores the eviction order is not transitive, so which hits stay
// depends on the heap's exact steps: a full collector removes its top and then
// adds the new hit, never overwriting the top in place.
TEST(TopKCollector, NotANumberKeepsWhatRemovalThenInsertionKeeps) {
    struct Case {
        size_t k;
        std::vector<std::pair<DocId, float>> hits;
        std::vector<DocId> kept;  // in result order
    };
    const Case cases[] = {
        {3, {{0, 0.0f}, {1, kNaN}, {2, 0.0f}, {3, 1.0f}, {4, 2.0f}}, {4, 0, 1}},
        {4,
         {{0, kNaN},
          {1, 0.0f},
          {2, kNaN},
          {3, 0.0f},
          {4, 3.0f},
          {5, 1.0f},
          {6, 1.0f},
          {7, 4.0f},
          {8, kNaN},
          {9, kNaN},
          {10, 2.0f}},
         {0, 2, 7, 1}},
        {3, {{0, -1.0f}, {1, kNaN}, {2, -1.0f}, {3, 0.5f}, {4, 7.0f}, {5, 8.0f}}, {5, 0, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(collect_ids(c.k, c.hits), c.kept) << c.k << " " << c.hits.size();
    }
}

// A binary max-heap under the eviction order, written out step by step.
class ReferenceHeap {
public:
    explicit ReferenceHeap(size_t k) : k_(k) {}

    void collect(DocId doc, float score) {
        if (heap_.size() < k_) {
            add({doc, score});
        } else if (!heap_.empty() && score > heap_[0].score) {
            remove_top();
            add({doc, score});
        }
    }

    std::vector<ScoredDoc> sorted() const {
        std::vector<ScoredDoc> out = heap_;
        stable_sort_by(out, comes_before);
        return out;
    }

private:
    static bool above(const ScoredDoc& a, const ScoredDoc& b) {
        if (a.score < b.score) return true;
        if (a.score > b.score) return false;
        return a.doc_id > b.doc_id;
    }

    void add(ScoredDoc hit) {
        heap_.push_back(hit);
        size_t i = heap_.size() - 1;
        while (i > 0 && above(heap_[i], heap_[(i - 1) / 2])) {
            std::swap(heap_[i], heap_[(i - 1) / 2]);
            i = (i - 1) / 2;
        }
    }

    // The hole at the root sinks to a leaf along the child that leaves first
    // (the right one unless the left strictly leaves before it); the last hit
    // fills it and sifts up.
    void remove_top() {
        const ScoredDoc last = heap_.back();
        heap_.pop_back();
        if (heap_.empty()) return;
        size_t hole = 0;
        for (;;) {
            const size_t left = 2 * hole + 1, right = left + 1;
            if (left >= heap_.size()) break;
            const size_t child = right < heap_.size() && !above(heap_[left], heap_[right]) ? right : left;
            heap_[hole] = heap_[child];
            hole = child;
        }
        heap_[hole] = last;
        while (hole > 0 && above(heap_[hole], heap_[(hole - 1) / 2])) {
            std::swap(heap_[hole], heap_[(hole - 1) / 2]);
            hole = (hole - 1) / 2;
        }
    }

    std::vector<ScoredDoc> heap_;
    size_t k_;
};

TEST(TopKCollector, AgreesWithTheReferenceHeapOnNotANumberScores) {
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {kNaN, -kNaN, 0.0f, -0.0f, 1.0f, 2.0f, 3.0f, 2.5f, -1.0f, inf, -inf};
    for (uint32_t seed = 0; seed < 400; ++seed) {
        std::mt19937 rng(seed);
        const size_t n = std::uniform_int_distribution<size_t>(0, seed % 4 == 0 ? 300 : 40)(rng);
        const double nan_share = (seed % 5) / 5.0;
        std::vector<std::pair<DocId, float>> hits;
        DocId doc = std::uniform_int_distribution<DocId>(0, 3)(rng);
        for (size_t i = 0; i < n; ++i) {
            float score = values[2 + rng() % (std::size(values) - 2)];
            if (std::bernoulli_distribution(nan_share)(rng)) score = values[rng() % 2];
            if (seed % 7 == 0) score = static_cast<float>(rng() % 1000) / 7.0f;  // now and then only numbers
            // Ascending ids as a scorer gives them; some runs repeat or scramble them.
            DocId id = seed % 11 == 3 ? static_cast<DocId>(rng() % 20) : doc;
            if (seed % 13 == 5 && i % 9 == 8) id = TERMINATED - static_cast<DocId>(rng() % 2);
            hits.emplace_back(id, score);
            doc += 1 + rng() % 3;
        }
        for (size_t k : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 16u, 33u, 1000u}) {
            TopKCollector got(k);
            ReferenceHeap want(k);
            for (const auto& [d, s] : hits) {
                got.collect(d, s);
                want.collect(d, s);
            }
            const auto a = std::move(got).into_sorted_results();
            const auto b = want.sorted();
            ASSERT_EQ(a.size(), b.size()) << "seed " << seed << " k " << k;
            for (size_t i = 0; i < a.size(); ++i) {
                ASSERT_EQ(a[i].doc_id, b[i].doc_id) << "seed " << seed << " k " << k << " at " << i;
                ASSERT_EQ(std::bit_cast<uint32_t>(a[i].score), std::bit_cast<uint32_t>(b[i].score))
                    << "seed " << seed << " k " << k << " at " << i;
            }
        }
    }
}

TEST(TopKCollector, HugeLimitDoesNotReserveIt) {
    TopKCollector c(std::numeric_limits<size_t>::max());
    c.collect(1, 1.0f);
    EXPECT_EQ(c.size(), 1u);
}

TEST(StableSortBy, StableAndInBoundsWithAnInconsistentOrder) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<std::pair<int, float>> v;
    for (int i = 0; i < 1000; ++i) v.emplace_back(i, i % 7 == 0 ? nan : static_cast<float>(i % 5));
    stable_sort_by(v, [](const auto& a, const auto& b) { return a.second > b.second; });
    ASSERT_EQ(v.size(), 1000u);
    // Without NaN the result is the stable order by descending score.
    std::vector<std::pair<int, float>> w;
    for (int i = 0; i < 1000; ++i) w.emplace_back(i, static_cast<float>(i % 5));
    stable_sort_by(w, [](const auto& a, const auto& b) { return a.second > b.second; });
    for (size_t i = 1; i < w.size(); ++i) {
        ASSERT_GE(w[i - 1].second, w[i].second);
        if (w[i - 1].second == w[i].second) {
            ASSERT_LT(w[i - 1].first, w[i].first);
        }
    }
}

// Both steps of the sort (insertion up to 20 items, merging above) give the
// standard stable order on every length around the switch.
TEST(StableSortBy, MatchesTheStandardStableSortOnEveryLength) {
    std::mt19937 rng(7);
    for (size_t n = 0; n <= 70; ++n) {
        for (int round = 0; round < 20; ++round) {
            std::vector<std::pair<int, int>> v;
            for (size_t i = 0; i < n; ++i) v.emplace_back(static_cast<int>(i), static_cast<int>(rng() % 6));
            auto want = v;
            std::stable_sort(want.begin(), want.end(),
                             [](const auto& a, const auto& b) { return a.second > b.second; });
            stable_sort_by(v, [](const auto& a, const auto& b) { return a.second > b.second; });
            ASSERT_EQ(v, want) << n;
        }
    }
}

// Hits in ascending id order with no NaN score: the selector keeps what the
// collector keeps, and a collector that adopts them goes on collecting as if
// it had kept them itself. Scores repeat and zeros come with both signs.
TEST(TopKSelector, KeepsWhatTheCollectorKeeps) {
    std::mt19937 rng(13);
    const float scores[] = {0.0f,  -0.0f, 1.0f,  1.0f,    2.5f,
                            -4.0f, 7.0f,  1e30f, -1e-30f, std::numeric_limits<float>::infinity()};
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::pair<DocId, float>> hits;
        DocId doc = rng() % 3;
        for (uint32_t n = rng() % 400; n > 0; --n) {
            hits.emplace_back(doc, round % 3 == 0 ? static_cast<float>(rng() % 1000) : scores[rng() % 10]);
            doc += 1 + rng() % 4;
        }
        const size_t k = round % 5 == 0 ? rng() % 4 : rng() % 120;
        const size_t adopted = rng() % (hits.size() + 1);  // the rest is collected after adopting
        TopKSelector selector(k);
        for (size_t i = 0; i < adopted; ++i) selector.offer(hits[i].first, hits[i].second);
        TopKCollector adopting(k);
        adopting.adopt(std::move(selector).into_hits());
        for (size_t i = adopted; i < hits.size(); ++i) adopting.collect(hits[i].first, hits[i].second);
        TopKCollector plain(k);
        for (const auto& [d, score] : hits) plain.collect(d, score);
        std::vector<std::pair<DocId, uint32_t>> got, want;
        for (const auto& h : std::move(adopting).into_sorted_results())
            got.emplace_back(h.doc_id, std::bit_cast<uint32_t>(h.score));
        for (const auto& h : std::move(plain).into_sorted_results())
            want.emplace_back(h.doc_id, std::bit_cast<uint32_t>(h.score));
        ASSERT_EQ(got, want) << "round " << round << ", k " << k << ", adopted after " << adopted;
    }
}

}  // namespace
}  // namespace quenda::query

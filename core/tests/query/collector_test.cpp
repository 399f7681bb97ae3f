#include "query/collector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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
        {2, {{1, 5.0f}, {2, 5.0f}, {3, 5.0f}}, {1, 2}},   // an equal score does not get in
        {2, {{1, 3.0f}, {2, 3.0f}, {3, 4.0f}}, {3, 1}},   // the higher id among the lowest leaves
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

}  // namespace
}  // namespace quenda::query

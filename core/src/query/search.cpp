#include "query/search.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>

#include "query/collector.h"
#include "query/stable_sort.h"
#include "segment/posting_fetch.h"

namespace quenda::query {
namespace {

// The merge as it is defined: each segment's hits in result order, appended
// in segment order with their offsets, stably sorted by score alone and cut.
std::vector<ScoredDoc> merge_by_stable_sorts(std::vector<SegmentHits>& segments, uint64_t limit) {
    std::vector<ScoredDoc> merged;
    size_t total = 0;
    for (const auto& segment : segments) total += segment.hits.size();
    merged.reserve(total);
    for (auto& segment : segments) {
        stable_sort_by(segment.hits, comes_before);
        for (const auto& hit : segment.hits) merged.push_back({segment.doc_id_offset + hit.doc_id, hit.score});
    }
    // Score alone; equal or unordered scores keep their appended order.
    stable_sort_by(merged, [](const ScoredDoc& a, const ScoredDoc& b) { return a.score > b.score; });
    if (merged.size() > limit) merged.resize(static_cast<size_t>(limit));
    return merged;
}

// A score as an unsigned number that orders like the score, highest first,
// with -0 and 0 the same. Not for NaN.
uint32_t descending_key(float score) {
    uint32_t bits = std::bit_cast<uint32_t>(score);
    if (bits == 0x80000000u) bits = 0;
    const uint32_t ascending = (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
    return ~ascending;
}

// The same answer when no score is NaN. The result order is then a strict
// weak order (-0 equal to 0): each segment's stable sort orders its hits by
// (score down, doc id, place in the heap), and the stable sort by score of
// the appended lists keeps equal scores in segment order. The merged list is
// ordered by (score down, segment, doc id, place in the heap), a key no two
// hits share; only its first `limit` are needed: picked, then sorted.
std::vector<ScoredDoc> merge_numbers(const std::vector<SegmentHits>& segments, uint64_t limit) {
    using Key = unsigned __int128;  // score key | segment | doc id | place
    std::vector<Key> keys;
    size_t total = 0;
    for (const auto& segment : segments) total += segment.hits.size();
    keys.reserve(total);
    for (size_t s = 0; s < segments.size(); ++s) {
        const auto& hits = segments[s].hits;
        for (size_t i = 0; i < hits.size(); ++i) {
            const uint64_t high = uint64_t{descending_key(hits[i].score)} << 32 | static_cast<uint32_t>(s);
            const uint64_t low = uint64_t{hits[i].doc_id} << 32 | static_cast<uint32_t>(i);
            keys.push_back(Key{high} << 64 | low);
        }
    }
    if (keys.size() > limit) {
        const auto cut = keys.begin() + static_cast<ptrdiff_t>(limit);
        std::nth_element(keys.begin(), cut, keys.end());
        keys.erase(cut, keys.end());
    }
    std::sort(keys.begin(), keys.end());
    std::vector<ScoredDoc> merged;
    merged.reserve(keys.size());
    for (const Key key : keys) {
        const auto& segment = segments[static_cast<uint32_t>(key >> 64)];
        const ScoredDoc& hit = segment.hits[static_cast<uint32_t>(key)];
        merged.push_back({segment.doc_id_offset + hit.doc_id, hit.score});
    }
    return merged;
}

}  // namespace

EngineResult<std::vector<ScoredDoc>> search_index(const index::Index& index, const Query& query, uint64_t limit) {
    index::SegmentReaders readers = index.segment_readers();
    std::vector<segment::PostingLookup> plan;
    query.plan_postings(plan);
    // A query of several lists has every segment's lists fetched before
    // scoring, their reads side by side; one list a segment is read as its
    // scorer asks, which costs less than arranging the fetch.
    std::optional<segment::PostingFetch> fetch;
    if (plan.size() > 1) fetch.emplace(readers, std::move(plan));
    std::vector<SegmentHits> segments;  // those with hits, in segment order
    for (size_t s = 0; s < readers.size(); ++s) {
        auto& reader = readers[s];
        std::optional<segment::FetchedPostings> fetched;
        std::optional<segment::OnDemandPostings> on_demand;
        segment::PostingSource& postings =
            fetch ? static_cast<segment::PostingSource&>(fetched.emplace(fetch->take(s))) : on_demand.emplace(*reader);
        QUENDA_TRY_ASSIGN(TopKCollector collector, collect_segment(postings, query, static_cast<size_t>(limit)));
        std::vector<ScoredDoc> hits = std::move(collector).into_hits();
        if (!hits.empty()) segments.push_back({reader->doc_id_offset, std::move(hits)});
        if (fetch) fetch->done(s);
        reader.reset();  // let go of each reader as soon as its segment is done
    }
    return merge_segment_hits(std::move(segments), limit);
}

std::vector<ScoredDoc> merge_segment_hits(std::vector<SegmentHits> segments, uint64_t limit) {
    size_t total = 0;
    bool any_nan = false;
    for (const auto& segment : segments) {
        total += segment.hits.size();
        for (const auto& hit : segment.hits) any_nan = any_nan || std::isnan(hit.score);
    }
    // A few hits are sorted by insertion whichever way; the keys would only cost.
    if (any_nan || total <= kInsertionSortMax) return merge_by_stable_sorts(segments, limit);
    return merge_numbers(segments, limit);
}

}  // namespace quenda::query

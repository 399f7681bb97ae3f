#include "query/search.h"

#include "query/stable_sort.h"
#include "segment/posting_fetch.h"

namespace quenda::query {

namespace {

// Every segment's posting lists, fetched before scoring with their reads side
// by side; the segments are then searched in order, each scorer taking its
// lists from the fetch.
segment::PostingFetch fetch_postings(const index::SegmentReaders& readers, const Query& query) {
    std::vector<segment::PostingLookup> plan;
    query.plan_postings(plan);
    return segment::PostingFetch(readers, std::move(plan));
}

}  // namespace

EngineResult<std::vector<ScoredDoc>> search_index(const index::Index& index, const Query& query, uint64_t limit) {
    index::SegmentReaders readers = index.segment_readers();
    segment::PostingFetch fetch = fetch_postings(readers, query);
    std::vector<ScoredDoc> merged;
    for (size_t s = 0; s < readers.size(); ++s) {
        auto& reader = readers[s];
        segment::SegmentPostings postings = fetch.take(s);
        QUENDA_TRY_ASSIGN(auto hits, search_segment(*reader, query, static_cast<size_t>(limit), &postings));
        for (const ScoredDoc& hit : hits) merged.push_back({reader->doc_id_offset + hit.doc_id, hit.score});
        fetch.done(s);
        reader.reset();  // let go of each reader as soon as its segment is done
    }
    // Score alone; equal or unordered scores keep their appended order.
    stable_sort_by(merged, [](const ScoredDoc& a, const ScoredDoc& b) { return a.score > b.score; });
    if (merged.size() > limit) merged.resize(static_cast<size_t>(limit));
    return merged;
}

}  // namespace quenda::query

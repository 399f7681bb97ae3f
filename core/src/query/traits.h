// Query and Scorer: the interfaces between a search and the segment readers.
//
// Scorer contract: a scorer walks its segment's matching documents in
// ascending id order and is already on its first match when handed out.
// doc() is the current id, or TERMINATED once there is none; advance() moves
// to the next match; seek(target) moves to the first match >= target and never
// moves backwards within the current block. Once TERMINATED, always TERMINATED.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "error/error.h"

namespace quenda::segment {
class AsyncSegmentReader;
class PostingSource;
struct PostingLookup;
}  // namespace quenda::segment

namespace quenda::query {

using DocId = uint32_t;

// The id a cursor reports when it has no more documents; above every real id.
inline constexpr DocId TERMINATED = 0xFFFFFFFFu;

// A non-owning reference to a callable taking (doc, score), through which a
// scorer hands out its hits. The callable must outlive the call it is passed to.
class HitVisitor {
public:
    // clang-format off
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, HitVisitor> && std::is_invocable_v<F&, DocId, float>)
    HitVisitor(F&& f)  // implicit: a lambda is passed where a visitor is asked for
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* object, DocId doc, float score) {
              (*static_cast<std::remove_reference_t<F>*>(object))(doc, score);
          }) {}
    // clang-format on

    void operator()(DocId doc, float score) const { call_(object_, doc, score); }

private:
    void* object_;
    void (*call_)(void*, DocId, float);
};

class TopKCollector;

class Scorer {
public:
    virtual ~Scorer() = default;
    virtual DocId doc() const = 0;
    virtual float score() const = 0;
    virtual DocId advance() = 0;
    virtual DocId seek(DocId target) = 0;
    virtual uint32_t size_hint() const = 0;

    // Visits (doc, score) for the current document and every later one until
    // doc() is TERMINATED, and leaves the scorer there. An override may walk
    // faster but must visit exactly what this loop visits and stop where it
    // stops, also on damaged data.
    virtual void for_each_remaining(HitVisitor visit) {
        for (DocId d = doc(); d != TERMINATED; d = advance()) visit(d, score());
    }

    // Offers what for_each_remaining visits to `collector`, which holds
    // nothing yet. An override may keep the same hits another way, where
    // the collector would keep the same ones whatever its heap order.
    virtual void collect_remaining(TopKCollector& collector);
};

class TermQuery;

class Query {
public:
    virtual ~Query() = default;
    // A scorer over the matching documents of the segment of `postings`,
    // taking every posting list it needs from `postings` (looked up on demand
    // or fetched ahead: the same lists either way). The query is not
    // changed, so one query serves every segment of a search.
    virtual EngineResult<std::unique_ptr<Scorer>> scorer(segment::PostingSource& postings) const = 0;
    virtual EngineResult<uint32_t> count_estimate(const segment::AsyncSegmentReader& reader) const = 0;

    // The posting lookups scorer() is to make on a segment, appended in the
    // order it makes them. A search of several fetches them for all its
    // segments before it scores, their reads side by side
    // (segment/posting_fetch.h); a lookup left out is made when asked for.
    virtual void plan_postings(std::vector<segment::PostingLookup>& /*plan*/) const {}

    // This query, when it is a term query: a boolean query makes the scorers
    // of its term clauses as term scorers, to call them directly.
    virtual const TermQuery* term_query() const { return nullptr; }
};

// The scorer of a term the segment does not contain.
class EmptyScorer final : public Scorer {
public:
    DocId doc() const override { return TERMINATED; }
    float score() const override { return 0.0f; }
    DocId advance() override { return TERMINATED; }
    DocId seek(DocId) override { return TERMINATED; }
    uint32_t size_hint() const override { return 0; }
};

}  // namespace quenda::query

// PostingSource: where a scorer takes one segment's posting lists from. Every
// source answers a lookup exactly as the segment's reader answers it with
// get_postings; they differ only in when the reads happen: OnDemandPostings,
// below, makes each lookup when it is asked for, and a posting fetch answers
// from reads it started for a whole search ahead of scoring
// (posting_fetch.h).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "dsl/schema.h"
#include "segment/term_lookup.h"

namespace quenda::segment {

class AsyncSegmentReader;

// One posting lookup: a term (its bytes, held by the query) in a field.
struct PostingLookup {
    dsl::Field field = 0;
    std::string_view term;

    friend bool operator==(const PostingLookup&, const PostingLookup&) = default;
};

class PostingSource {
public:
    // The segment the lists are of.
    const AsyncSegmentReader& reader() const noexcept { return *reader_; }

    // The posting list of `term` in `field`, as reader().get_postings gives it.
    virtual PostingsAnswer get_postings(dsl::Field field, std::span<const uint8_t> term) = 0;

protected:
    explicit PostingSource(const AsyncSegmentReader& reader) : reader_(&reader) {}
    ~PostingSource() = default;
    PostingSource(const PostingSource&) = default;
    PostingSource& operator=(const PostingSource&) = default;

private:
    const AsyncSegmentReader* reader_;
};

// Each lookup made by the reader when it is asked for.
class OnDemandPostings final : public PostingSource {
public:
    explicit OnDemandPostings(const AsyncSegmentReader& reader) : PostingSource(reader) {}
    PostingsAnswer get_postings(dsl::Field field, std::span<const uint8_t> term) override;
};

}  // namespace quenda::segment

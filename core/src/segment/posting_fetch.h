// PostingFetch: the posting lists a query's scorers take from every segment of
// a search, fetched ahead with their reads running side by side on the
// blocking pool, and handed out segment by segment, each as
// AsyncSegmentReader::get_postings gives it.
//
// A query lists, before it scores, the lookups its scorer is to make on a
// segment (its plan, Query::plan_postings). When the fetch is made, every
// planned lookup of every segment, in the order a search makes them one after
// another, takes its first step (TermLookup, term_lookup.h: the in-memory part
// of the term lookup, on the calling thread) and the block read of a cache
// miss is handed to the pool (lookups of one segment that need one block share
// its read). Then, in the same order, each block read is waited for,
// decompressed and cached, and the lookups waiting for it take their next
// step, handing over the read of the posting list their value names. A scorer
// asks for lists by field and term (FetchedPostings), in any order; a read not
// yet done is waited for then, and its bytes parsed. A lookup the plan does
// not hold is made by the reader when it is asked for.
//
// Why the answers and errors are those of the one-by-one search: every lookup
// goes through the same steps, reading the same files, as get_postings, and
// gets the same result, error included; a scorer takes the results in its own
// order and stops at its first error, and a search stops at the first failing
// segment, so the failure reported is the first in that order, and failures
// of lookups after it are never looked at. What differs is only which reads
// happen around a failure (lookups after it were fetched anyway, their blocks
// cached) and, in the block caches, the order of gets among one segment's
// lookups; neither changes an answer.
//
// Reads for segments after the one being scored are started up to a bound in
// bytes, so a search holds about as much memory as one that reads one
// segment at a time; the rest start in order as scoring moves on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <vector>

#include "directories/file_read.h"
#include "dsl/schema.h"
#include "error/error.h"
#include "segment/posting_source.h"
#include "segment/segment_reader.h"
#include "segment/term_lookup.h"

namespace quenda::segment {

class PostingFetch;

// One segment's lists, as its scorer asks for them.
class FetchedPostings final : public PostingSource {
public:
    // The answer of a planned lookup of `term` in `field` not taken yet;
    // any other lookup is made by the reader.
    PostingsAnswer get_postings(dsl::Field field, std::span<const uint8_t> term) override;

private:
    friend class PostingFetch;
    FetchedPostings(PostingFetch* fetch, const AsyncSegmentReader& reader, size_t segment)
        : PostingSource(reader), fetch_(fetch), segment_(segment) {}

    PostingFetch* fetch_;
    size_t segment_;
    size_t next_ = 0;  // where the search for the next planned lookup starts
};

class PostingFetch {
public:
    // Reads started ahead for segments after the one being scored, in bytes.
    static constexpr uint64_t kAheadBytes = kReadAheadBytes;

    // Starts the fetch of `plan` on every reader, as the class comment says,
    // reading ahead up to `ahead_bytes`. The readers must outlive the fetch.
    PostingFetch(std::span<const std::shared_ptr<const AsyncSegmentReader>> readers, std::vector<PostingLookup> plan,
                 uint64_t ahead_bytes = kAheadBytes);

    // Waits for the reads still running.
    ~PostingFetch();
    PostingFetch(const PostingFetch&) = delete;
    PostingFetch& operator=(const PostingFetch&) = delete;

    // Segment `segment`'s lists (one of the readers). Segments are taken in
    // ascending order; taking one drops what is left of the ones before it.
    FetchedPostings take(size_t segment);

    // Drops what is left of `segment` once its scorer is done with it (the
    // lists it did not take), waiting for reads still running; the segment's
    // reader may then go.
    void done(size_t segment) { release(segment); }

private:
    friend class FetchedPostings;

    // One read of a dictionary block or of a posting list, started at once
    // or deferred until the bound allows it.
    struct Read {
        size_t segment = 0;
        WideRange range;
        const structures::sstable::AsyncSSTableReader* dictionary = nullptr;  // a block read: of this dictionary
        size_t block_idx = 0;                                                 // and this block
        const LazyFileHandle* postings = nullptr;                             // else a read of this ".post"
        std::unique_ptr<PendingRead> pending;
        bool started = false;
        bool ahead = false;  // counted in ahead_bytes_
        // A block read's outcome, once read, decompressed and cached.
        std::optional<IoResult<std::shared_ptr<const structures::sstable::TermBlock>>> block;
    };

    // One planned lookup of one segment.
    struct Slot {
        TermLookup lookup;
        uint32_t read = 0;   // the read it waits for, in reads_
        bool taken = false;  // answered to the scorer
    };

    struct Segment {
        const AsyncSegmentReader* reader = nullptr;
        bool released = false;
        uint64_t ahead_bytes = 0;  // of its reads counted in ahead_bytes_
        size_t ahead_reads = 0;
    };

    Slot& slot(size_t segment, size_t index) { return slots_[segment * plan_.size() + index]; }
    // Hands over the read `slot`'s lookup waits for, if any.
    void request_for(size_t segment, Slot& slot);
    // The read of block `block_idx` of `segment`, shared by the lookups that need it.
    uint32_t block_read(size_t segment, size_t block_idx);
    void load_block(Read& read);
    // Starts `read`, or defers it behind the bound and the reads deferred
    // before it; gives its place in reads_.
    uint32_t request(Read read);
    void start(Read& read);
    // Takes a read out of the ahead count once waited for or dropped.
    void settle(Read& read);
    IoResult<OwnedBytes> wait(Read& read);
    // Starts deferred reads, in order, while the bound allows.
    void pump();
    void unqueue(Read& read);
    // Ends the burst once no read is running or waiting to start.
    void end_burst_when_read();
    void release(size_t segment);
    // Whether `segment`'s lookups are still here (not released).
    bool holds(size_t segment) const;
    // The answer of planned lookup `index` of `segment`, taken.
    PostingsAnswer answer(size_t segment, size_t index);

    std::vector<PostingLookup> plan_;
    const uint64_t ahead_limit_;
    // Keeps a few blocking threads spinning between the waves of reads.
    std::optional<runtime::BlockingBurst> burst_;
    // A search makes one fetch, on its stack: the bookkeeping of a few
    // segments and lookups lives in it rather than on the heap.
    alignas(std::max_align_t) std::byte arena_[4096];
    std::pmr::monotonic_buffer_resource memory_{arena_, sizeof arena_};
    std::pmr::vector<Segment> segments_{&memory_};
    std::pmr::vector<Slot> slots_{&memory_};  // segment after segment, each in plan order
    std::vector<std::unique_ptr<Read>> reads_;
    size_t current_ = 0;  // the segment being scored
    // Reads started for segments after current_, not yet waited for.
    uint64_t ahead_bytes_ = 0;
    size_t ahead_reads_ = 0;
    std::deque<Read*> deferred_;  // in the one-by-one order
};

}  // namespace quenda::segment

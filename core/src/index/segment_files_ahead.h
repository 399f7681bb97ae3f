// SegmentFilesAhead: the directory an index loads its segment list through.
// A segment's open is a chain of file calls, each but the first few needing
// what the one before gave: ".meta" read whole, then ".terms", ".post" and
// ".store" opened lazily (which takes their sizes); the footers of ".terms"
// and ".store", which need only those sizes; then the regions the footers
// name (the term dictionary's index region and bloom section, whose header
// gives its length, and the store's index). Handed over one by one, each
// call costs a hand-off to a blocking thread and back.
//
// So for the segment being opened and the few after it these are made ahead,
// side by side on the blocking pool while the caller parses the segments
// before: the first calls and footers as one blocking call per segment, then
// the reads of the regions, started by the caller from the footers it parses
// (and the bloom section's from its header) each time a segment is opened.
// Reads done are handed to the lazily opened files as bytes read ahead
// (LazyFileHandle::with_read_ahead); the open takes them instead of reading.
// Every other call goes straight to the directory.
//
// What is held for the segments after the one being opened stays within an
// allowance (kAheadBytes), whatever sizes their files and footers name, so
// that a load holds about what one opening a segment at a time does. A call
// or read counts from its start until its segment is opened: a read for its
// range, the first calls for their footers and for the longest ".meta" read
// ahead (a share of the allowance: a longer one is not read, as
// Directory::open_read_within promises, and is left to the open). One that
// does not fit waits, in the one-by-one order, for the room that opening a
// segment frees; one still waiting when its segment is opened is left to
// the open, which makes it as it does on its own. The reads of the segment
// being opened that only start then keep to the same bound.
//
// Why the answers and errors are those of the calls made one by one: a call
// made ahead is the same call on the same directory (a ".meta" read within
// a bound is read as open_read reads it), and a read made ahead is of the
// same range of the same file; only a result that succeeded is
// taken, once, by the call of the same name (for a read, the read of the
// same range) while its segment is opened. A failed one is made again when
// the open asks for it, so the error reported is the one that call gives,
// and a region the footer names wrongly is asked for by the open only if it
// gets that far. What differs is only that files of segments after a failing
// one may have been read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "directories/directory.h"
#include "runtime/runtime.h"
#include "segment/segment_id.h"

namespace quenda::index {

class SegmentFilesAhead final : public Directory {
public:
    // Segments whose calls are under way besides the one being opened.
    static constexpr size_t kAhead = 4;
    // What may be held for them, in bytes.
    static constexpr uint64_t kAheadBytes = kReadAheadBytes;

    // `ids`: the segments of the list in order, none where an id does not
    // parse (nothing is made ahead from there on). Both must outlive this.
    // `ahead_bytes`: the allowance.
    SegmentFilesAhead(const Directory& directory, std::span<const std::optional<segment::SegmentId>> ids,
                      uint64_t ahead_bytes = kAheadBytes);

    // Waits for the calls and reads still running.
    ~SegmentFilesAhead() override;
    SegmentFilesAhead(const SegmentFilesAhead&) = delete;
    SegmentFilesAhead& operator=(const SegmentFilesAhead&) = delete;

    // Segment `segment` of the list is opened next (segments are opened in
    // ascending order): what was made ahead for the ones before is dropped,
    // that of this one waited for, and the calls and reads of the following
    // ones started or moved on.
    void opening(size_t segment);

    IoResult<bool> exists(std::string_view path) const override { return directory_.exists(path); }
    IoResult<OwnedFileSlice> open_read(std::string_view path) const override;
    IoResult<LazyFileHandle> open_lazy(std::string_view path) const override;

private:
    // What one segment's first calls gave, in the order the open makes them;
    // the calls stop at the first failure, as the open does. A ".meta" too
    // long to be read ahead is left out. A footer read ahead is in its
    // handle, and its bytes here for the caller to parse.
    struct FirstFiles {
        std::optional<IoResult<OwnedFileSlice>> meta;
        std::optional<IoResult<LazyFileHandle>> terms, post, store;
        std::optional<OwnedBytes> terms_footer, store_footer;
    };
    // A read of a region a footer names.
    struct RegionRead {
        bool of_store = false;    // else of ".terms"
        bool bloom_head = false;  // the bloom section's header, which gives its length
        ByteRange range;
        bool started = false;                  // or left to the open
        std::unique_ptr<PendingRead> pending;  // while started, until taken
    };
    struct Ahead {
        size_t segment;
        segment::SegmentFiles files;
        std::unique_ptr<runtime::BlockingCall<IoResult<FirstFiles>>> call;  // null until started
        std::optional<IoResult<FirstFiles>> got;                            // once waited for
        uint64_t first_counted = 0;  // of `counted`, for the call until its result is got
        bool regions_listed = false;
        std::vector<RegionRead> regions;
        uint64_t counted = 0;  // of held_
    };

    // Starts `ahead`'s first calls, ".meta" read up to meta_limit_ when `bounded`.
    void start_call(Ahead& ahead, bool bounded);
    // Moves `ahead` on with whatever is done, or, with `wait`, waits for all
    // of it. Reads start in order while they fit, none once `blocked`; one
    // that does not fit sets `blocked`.
    void advance(Ahead& ahead, bool wait, bool& blocked);
    static void list_regions(const FirstFiles& first, std::vector<RegionRead>& regions);
    // Starts the first calls of the segments after the one being opened, in
    // order, while they fit, and, `with_regions`, moves each on (advance).
    void pump(bool with_regions);
    bool fits(uint64_t bytes) const { return bytes <= limit_ - std::min(limit_, held_); }
    void count(Ahead& ahead, uint64_t bytes);
    void uncount(Ahead& ahead);
    // The results made ahead for the segment being opened; null when there are none.
    FirstFiles* current() const;

    const Directory& directory_;
    const std::span<const std::optional<segment::SegmentId>> ids_;
    const uint64_t limit_;
    // The longest ".meta" read ahead: the first calls of all segments ahead
    // take at most a quarter of the allowance, leaving the rest to regions.
    const uint64_t meta_limit_;
    size_t next_ = 0;  // the next segment to be added to ahead_
    // Front: the segment being opened, when its calls were made ahead.
    mutable std::deque<Ahead> ahead_;
    size_t opening_ = 0;
    uint64_t held_ = 0;  // counted for segments after the one being opened; at most limit_
};

}  // namespace quenda::index

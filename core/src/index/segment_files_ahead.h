// SegmentFilesAhead: the directory an index loads its segment list through.
// A segment's open begins with four file calls that need nothing read before
// them: ".meta" read whole, then ".terms", ".post" and ".store" opened lazily
// (which takes their sizes), and the first reads of ".terms" and ".store",
// their footers, need only those sizes. For the segment being opened and the
// few after it these are made ahead, together as one blocking call per
// segment, so that they run on the blocking pool while the caller parses the
// segments before; the open then takes their results instead of handing each
// call over on its own and waiting for it. Every other call goes straight to
// the directory.
//
// Why the answers and errors are those of the calls made one by one: a call
// made ahead is the same call on the same directory, and only a result that
// succeeded is taken, once, by the call of the same name (for a footer, the
// read of the same range) while its segment is opened; a failed one is made
// again when the open asks for it, so the error reported is the one that call
// gives. What differs is only that the first files of segments after a
// failing one may have been read.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "directories/directory.h"
#include "runtime/runtime.h"
#include "segment/segment_id.h"

namespace quenda::index {

class SegmentFilesAhead final : public Directory {
public:
    // Segments whose first calls are under way besides the one being opened.
    static constexpr size_t kAhead = 4;

    // `ids`: the segments of the list in order, none where an id does not
    // parse (nothing is made ahead from there on). Both must outlive this.
    SegmentFilesAhead(const Directory& directory, std::span<const std::optional<segment::SegmentId>> ids);

    // Waits for the calls still running.
    ~SegmentFilesAhead() override;
    SegmentFilesAhead(const SegmentFilesAhead&) = delete;
    SegmentFilesAhead& operator=(const SegmentFilesAhead&) = delete;

    // Segment `segment` of the list is opened next (segments are opened in
    // ascending order): what was made ahead for the ones before is dropped,
    // and the calls of the following ones are started.
    void opening(size_t segment);

    IoResult<bool> exists(std::string_view path) const override { return directory_.exists(path); }
    IoResult<OwnedFileSlice> open_read(std::string_view path) const override;
    IoResult<LazyFileHandle> open_lazy(std::string_view path) const override;

private:
    // What one segment's first calls gave, in the order the open makes them
    // (each lazily opened file with its footer read ahead, when it could be);
    // the calls stop at the first failure, as the open does.
    struct FirstFiles {
        std::optional<IoResult<OwnedFileSlice>> meta;
        std::optional<IoResult<LazyFileHandle>> terms, post, store;
    };
    struct Ahead {
        size_t segment;
        segment::SegmentFiles files;
        std::unique_ptr<runtime::BlockingCall<IoResult<FirstFiles>>> call;
        std::optional<IoResult<FirstFiles>> got;  // once waited for
    };

    // The results made ahead for the segment being opened, once its call is
    // over; null when there are none.
    FirstFiles* current() const;

    const Directory& directory_;
    const std::span<const std::optional<segment::SegmentId>> ids_;
    size_t next_ = 0;  // the next segment whose calls are to be started
    // Front: the segment being opened, when its calls were made ahead.
    mutable std::deque<Ahead> ahead_;
    size_t opening_ = 0;
};

}  // namespace quenda::index

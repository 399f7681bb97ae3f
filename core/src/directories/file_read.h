// Lazily read files. A LazyFileHandle is a file opened without reading it:
// the size taken when it was opened and the read function its directory made
// (FsDirectory's opens the file afresh for every range, seeks, reads until the
// range is full and closes it). The handle runs the read function on the
// runtime's blocking pool (directory.h): read_bytes_range waits for it, and
// start_read hands it over to be waited for later, so that reads run side by
// side. A LazyFileSlice is a window on a handle. Both test a range against
// their own bounds before the read function is called.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "directories/byte_range.h"
#include "directories/owned_bytes.h"
#include "error/io_error.h"
#include "runtime/runtime.h"

namespace quenda {

// What a reader may hold read ahead of need, in bytes, beyond what reading
// one thing after another holds: the search's fetch ahead (PostingFetch) and
// the segment load's (SegmentFilesAhead) each stay within it, whatever the
// sizes their files name.
inline constexpr uint64_t kReadAheadBytes = uint64_t{16} << 20;

// Sources read one byte range per call. Like every `Async` reader here, a
// call returns once its read is done; only the read itself leaves the calling
// thread (directory.h).
class AsyncFileRead {
public:
    virtual ~AsyncFileRead() = default;
    // Exactly end - start bytes, or an I/O error.
    virtual IoResult<OwnedBytes> read_bytes_range(WideRange range) const = 0;
};

// Reads [start, end) of the underlying file; called on a blocking thread,
// several at once.
using ReadFn = std::function<IoResult<OwnedBytes>(ByteRange)>;

// The same read into a buffer of the range's length that the caller made; a
// directory may offer it beside its ReadFn. The buffer is then allocated, and
// later freed, by the thread that uses the bytes: a buffer allocated on a
// blocking thread and freed on the caller's goes back to the blocking
// thread's heap, under its lock, often while that thread allocates for the
// next read.
using FillFn = std::function<IoResult<void>(ByteRange, std::span<uint8_t>)>;

class LazyFileHandle;

// A range read handed to the blocking pool (or refused by a bounds test
// before that); wait() gives its result once. Dropping it waits for the read.
class PendingRead {
public:
    explicit PendingRead(IoError refused) : refused_(std::move(refused)) {}
    PendingRead(const LazyFileHandle& handle, ByteRange range);
    PendingRead(const PendingRead&) = delete;
    PendingRead& operator=(const PendingRead&) = delete;

    IoResult<OwnedBytes> wait();
    // Whether the read is over (wait() would not wait).
    bool ready() const noexcept { return refused_ || (read_ ? read_->ready() : fill_->ready()); }

private:
    std::optional<IoError> refused_;
    Bytes buffer_;  // being filled by `fill_`
    std::optional<runtime::BlockingCall<IoResult<void>>> fill_;
    std::optional<runtime::BlockingCall<IoResult<OwnedBytes>>> read_;
};

class LazyFileHandle final : public AsyncFileRead {
public:
    LazyFileHandle(std::shared_ptr<const ReadFn> read_fn, uint64_t file_size,
                   std::shared_ptr<const FillFn> fill_fn = nullptr)
        : read_fn_(std::move(read_fn)), fill_fn_(std::move(fill_fn)), file_size_(file_size) {}

    // Refuses a range ending past the file size ("Range {} out of bounds
    // (file size: {})") or starting past its end; otherwise calls the read
    // function.
    IoResult<OwnedBytes> read_bytes_range(WideRange range) const override;

    // The same test, then the read handed to the blocking pool.
    std::unique_ptr<PendingRead> start_read(WideRange range) const;

    uint64_t file_size() const noexcept { return file_size_; }

    // This handle, with `bytes` the read function's answer for `range`,
    // read ahead of need (beside those it already has): the first
    // read_bytes_range of exactly that range, through this handle or a copy
    // of it, takes them instead of reading. Any other range, and the same
    // one again, is read.
    LazyFileHandle with_read_ahead(ByteRange range, OwnedBytes bytes) const;

private:
    friend class PendingRead;

    struct ReadAhead {
        ByteRange range;
        OwnedBytes bytes;  // moved out by the one read that takes it
        std::shared_ptr<ReadAhead> next;
        std::atomic<bool> taken{false};
    };

    // The buffer for a fill of `range` made on this thread, zero-filled; none
    // without a FillFn, or when it cannot be allocated (the read function
    // then allocates it after the file is opened, and fails as it did).
    std::optional<Bytes> caller_buffer(ByteRange range) const;

    std::shared_ptr<const ReadFn> read_fn_;
    std::shared_ptr<const FillFn> fill_fn_;
    uint64_t file_size_;
    std::shared_ptr<ReadAhead> read_ahead_;
};

class LazyFileSlice final : public AsyncFileRead {
public:
    LazyFileSlice(LazyFileHandle handle, uint64_t offset, uint64_t len)
        : handle_(std::move(handle)), offset_(offset), len_(len) {}

    // Refuses a range ending past the slice ("Range {} out of bounds (slice
    // len: {})") or starting past its end, then reads the shifted range
    // through the handle.
    IoResult<OwnedBytes> read_bytes_range(WideRange range) const override;

    // The same tests, then the shifted read handed to the blocking pool.
    std::unique_ptr<PendingRead> start_read(WideRange range) const;

    const LazyFileHandle& handle() const noexcept { return handle_; }
    uint64_t offset() const noexcept { return offset_; }
    uint64_t len() const noexcept { return len_; }

private:
    LazyFileHandle handle_;
    uint64_t offset_;
    uint64_t len_;
};

}  // namespace quenda

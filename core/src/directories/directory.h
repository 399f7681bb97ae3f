// Directory: read access to the files of an index directory by plain name.
// Small files are read whole (open_read); large ones are opened lazily
// (open_lazy) and read by byte range later (file_read.h). A file read ahead of
// need, whose size is not known yet, is read whole only up to a bound
// (open_read_within).
//
// FsDirectory runs every file-system call (exists, open_read, open_lazy and
// each range read of a lazily opened file) on the blocking pool of the runtime
// that the calling thread has entered (runtime::EnterGuard), inline when it
// has entered none, while the calling thread waits. That is all the `Async`
// of the engine's reader names (AsyncFileRead, AsyncSSTableReader,
// AsyncStoreReader, AsyncSegmentReader) means: their calls are synchronous
// and return with their result.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "directories/file_read.h"
#include "directories/owned_bytes.h"
#include "error/io_error.h"

namespace quenda {

// The result of a whole-file read: a buffer and a range inside it.
class OwnedFileSlice {
public:
    OwnedFileSlice(OwnedBytes buffer, ByteRange range) : buffer_(std::move(buffer)), range_(range) {}

    // The bytes of the range, sharing the buffer; never fails.
    OwnedBytes read_all() const {
        return OwnedBytes(buffer_.data(), buffer_.start() + range_.start, buffer_.start() + range_.end);
    }

private:
    OwnedBytes buffer_;
    ByteRange range_;
};

class Directory {
public:
    virtual ~Directory() = default;
    virtual IoResult<bool> exists(std::string_view path) const = 0;
    virtual IoResult<OwnedFileSlice> open_read(std::string_view path) const = 0;
    virtual IoResult<LazyFileHandle> open_lazy(std::string_view path) const = 0;

    // What open_read gives, unless the file holds more than `max_bytes`:
    // then none, and no more than `max_bytes` bytes were held for it. The
    // default answers none without a call: a directory that cannot tell a
    // file's size before reading the whole of it leaves it to open_read.
    virtual IoResult<std::optional<OwnedFileSlice>> open_read_within(std::string_view /*path*/,
                                                                     uint64_t /*max_bytes*/) const {
        return std::optional<OwnedFileSlice>();
    }
};

}  // namespace quenda

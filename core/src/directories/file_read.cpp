#include "directories/file_read.h"

namespace quenda {
namespace {

// Malformed offsets can ask for a range whose length cannot be formed.
IoError starts_after_end(const WideRange& range) {
    return IoError::owned(IoErrorKind::InvalidInput, "Range " + range.to_string() + " starts after its end");
}

}  // namespace

IoResult<OwnedBytes> LazyFileHandle::read_bytes_range(WideRange range) const {
    if (range.end > file_size_) {
        return err(IoError::owned(IoErrorKind::InvalidInput,
                                  "Range " + range.to_string() + " out of bounds (file size: " +
                                      std::to_string(file_size_) + ")"));
    }
    if (range.start > range.end) return err(starts_after_end(range));
    // Both bounds are now at most the file size.
    return (*read_fn_)(ByteRange{static_cast<uint64_t>(range.start), static_cast<uint64_t>(range.end)});
}

IoResult<OwnedBytes> LazyFileSlice::read_bytes_range(WideRange range) const {
    if (range.end > len_) {
        return err(IoError::owned(IoErrorKind::InvalidInput,
                                  "Range " + range.to_string() + " out of bounds (slice len: " +
                                      std::to_string(len_) + ")"));
    }
    if (range.start > range.end) return err(starts_after_end(range));
    // Both bounds are at most len_ here, so the shifted ones are exact; the
    // handle refuses those past the file.
    return handle_.read_bytes_range(WideRange(range.start + offset_, range.end + offset_));
}

}  // namespace quenda

#include "directories/file_read.h"

#include <string>

namespace quenda {
namespace {

// Refuses a range that ends past `limit` or starts after its end (malformed
// offsets can ask for a range whose length cannot be formed). `limit_name`
// names the limit in the message.
IoResult<void> check_range(const WideRange& range, uint64_t limit, const char* limit_name) {
    if (range.end > limit) {
        return err(IoError::owned(IoErrorKind::InvalidInput, "Range " + range.to_string() + " out of bounds (" +
                                                                 limit_name + ": " + std::to_string(limit) + ")"));
    }
    if (range.start > range.end) {
        return err(IoError::owned(IoErrorKind::InvalidInput, "Range " + range.to_string() + " starts after its end"));
    }
    return {};
}

}  // namespace

IoResult<OwnedBytes> LazyFileHandle::read_bytes_range(WideRange range) const {
    QUENDA_TRY(check_range(range, file_size_, "file size"));
    // Both bounds are now at most the file size.
    return (*read_fn_)(ByteRange{static_cast<uint64_t>(range.start), static_cast<uint64_t>(range.end)});
}

IoResult<OwnedBytes> LazyFileSlice::read_bytes_range(WideRange range) const {
    QUENDA_TRY(check_range(range, len_, "slice len"));
    // Both bounds are at most len_ here, so the shifted ones are exact; the
    // handle refuses those past the file.
    return handle_.read_bytes_range(WideRange(range.start + offset_, range.end + offset_));
}

}  // namespace quenda

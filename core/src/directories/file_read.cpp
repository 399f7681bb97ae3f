#include "directories/file_read.h"

namespace quenda {

IoResult<OwnedBytes> LazyFileHandle::read_bytes_range(ByteRange range) const {
    if (range.end > file_size_) {
        return err(IoError::owned(IoErrorKind::InvalidInput,
                                  "Range " + range.to_string() + " out of bounds (file size: " +
                                      std::to_string(file_size_) + ")"));
    }
    // Malformed offsets can ask for a range whose length cannot be formed.
    if (range.start > range.end) {
        return err(IoError::owned(IoErrorKind::InvalidInput,
                                  "Range " + range.to_string() + " starts after its end"));
    }
    return (*read_fn_)(range);
}

IoResult<OwnedBytes> LazyFileSlice::read_bytes_range(ByteRange range) const {
    if (range.end > len_) {
        return err(IoError::owned(IoErrorKind::InvalidInput,
                                  "Range " + range.to_string() + " out of bounds (slice len: " +
                                      std::to_string(len_) + ")"));
    }
    ByteRange shifted{range.start + offset_, range.end + offset_};
    if (shifted.start < range.start || shifted.end < range.end) {
        return err(IoError::owned(IoErrorKind::InvalidInput,
                                  "Range " + range.to_string() + " overflows the file offset"));
    }
    return handle_.read_bytes_range(shifted);
}

}  // namespace quenda

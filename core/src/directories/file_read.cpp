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

PendingRead::PendingRead(std::shared_ptr<const ReadFn> read_fn, ByteRange range) {
    call_.emplace([read_fn = std::move(read_fn), range] { return (*read_fn)(range); });
}

IoResult<OwnedBytes> PendingRead::wait() {
    if (refused_) return err(std::move(*refused_));
    return call_->wait();
}

IoResult<OwnedBytes> LazyFileHandle::read_bytes_range(WideRange range) const {
    QUENDA_TRY(check_range(range, file_size_, "file size"));
    // Both bounds are now at most the file size.
    const ByteRange exact{static_cast<uint64_t>(range.start), static_cast<uint64_t>(range.end)};
    return runtime::spawn_blocking([&] { return (*read_fn_)(exact); });
}

std::unique_ptr<PendingRead> LazyFileHandle::start_read(WideRange range) const {
    if (auto refused = check_range(range, file_size_, "file size"); !refused)
        return std::make_unique<PendingRead>(std::move(refused).error());
    return std::make_unique<PendingRead>(
        read_fn_, ByteRange{static_cast<uint64_t>(range.start), static_cast<uint64_t>(range.end)});
}

IoResult<OwnedBytes> LazyFileSlice::read_bytes_range(WideRange range) const {
    QUENDA_TRY(check_range(range, len_, "slice len"));
    // Both bounds are at most len_ here, so the shifted ones are exact; the
    // handle refuses those past the file.
    return handle_.read_bytes_range(WideRange(range.start + offset_, range.end + offset_));
}

std::unique_ptr<PendingRead> LazyFileSlice::start_read(WideRange range) const {
    if (auto refused = check_range(range, len_, "slice len"); !refused)
        return std::make_unique<PendingRead>(std::move(refused).error());
    return handle_.start_read(WideRange(range.start + offset_, range.end + offset_));
}

}  // namespace quenda

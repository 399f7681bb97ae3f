#include "directories/file_read.h"

#include <exception>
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

std::optional<Bytes> LazyFileHandle::caller_buffer(ByteRange range) const {
    if (fill_fn_ == nullptr) return std::nullopt;
    try {
        return Bytes(range.end - range.start);
    } catch (const std::exception&) {  // bad_alloc, or a length past the vector's maximum
        return std::nullopt;
    }
}

PendingRead::PendingRead(const LazyFileHandle& handle, ByteRange range) {
    if (auto buffer = handle.caller_buffer(range)) {
        buffer_ = std::move(*buffer);
        fill_.emplace(
            [fill_fn = handle.fill_fn_, range, out = std::span<uint8_t>(buffer_)] { return (*fill_fn)(range, out); });
    } else {
        read_.emplace([read_fn = handle.read_fn_, range] { return (*read_fn)(range); });
    }
}

IoResult<OwnedBytes> PendingRead::wait() {
    if (refused_) return err(std::move(*refused_));
    if (read_) return read_->wait();
    QUENDA_TRY(fill_->wait());
    return OwnedBytes::from_vec(std::move(buffer_));
}

IoResult<OwnedBytes> LazyFileHandle::read_bytes_range(WideRange range) const {
    QUENDA_TRY(check_range(range, file_size_, "file size"));
    // Both bounds are now at most the file size.
    const ByteRange exact{static_cast<uint64_t>(range.start), static_cast<uint64_t>(range.end)};
    for (ReadAhead* ahead = read_ahead_.get(); ahead != nullptr; ahead = ahead->next.get()) {
        if (ahead->range == exact && !ahead->taken.exchange(true))
            return std::move(ahead->bytes);  // only the one read that took it touches it
    }
    if (auto buffer = caller_buffer(exact)) {
        QUENDA_TRY(runtime::spawn_blocking([&] { return (*fill_fn_)(exact, *buffer); }));
        return OwnedBytes::from_vec(std::move(*buffer));
    }
    return runtime::spawn_blocking([&] { return (*read_fn_)(exact); });
}

LazyFileHandle LazyFileHandle::with_read_ahead(ByteRange range, OwnedBytes bytes) const {
    LazyFileHandle out = *this;
    // Filled in place: the atomic flag makes ReadAhead neither copyable nor
    // movable, and not every compiler builds an aggregate from parentheses.
    auto ahead = std::make_shared<ReadAhead>();
    ahead->range = range;
    ahead->bytes = std::move(bytes);
    ahead->next = read_ahead_;
    out.read_ahead_ = std::move(ahead);
    return out;
}

std::unique_ptr<PendingRead> LazyFileHandle::start_read(WideRange range) const {
    if (auto refused = check_range(range, file_size_, "file size"); !refused)
        return std::make_unique<PendingRead>(std::move(refused).error());
    return std::make_unique<PendingRead>(
        *this, ByteRange{static_cast<uint64_t>(range.start), static_cast<uint64_t>(range.end)});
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

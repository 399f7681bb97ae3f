// OwnedBytes: an immutable window [start, end) on a shared byte string, the
// result of every file read. Copies share the bytes; only to_vec() copies.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace quenda {

using Bytes = std::vector<uint8_t>;

class OwnedBytes {
public:
    OwnedBytes() : OwnedBytes(std::make_shared<const Bytes>()) {}

    // A window over a whole buffer.
    explicit OwnedBytes(std::shared_ptr<const Bytes> data) : OwnedBytes(data, 0, data->size()) {}

    // Invariant: start <= end <= data->size().
    OwnedBytes(std::shared_ptr<const Bytes> data, size_t start, size_t end)
        : data_(std::move(data)), start_(start), end_(end) {}

    static OwnedBytes from_vec(Bytes bytes) { return OwnedBytes(std::make_shared<const Bytes>(std::move(bytes))); }

    std::span<const uint8_t> as_slice() const {
        assert(start_ <= end_ && end_ <= data_->size());
        return std::span<const uint8_t>(data_->data() + start_, end_ - start_);
    }

    size_t size() const noexcept { return end_ - start_; }
    bool empty() const noexcept { return start_ == end_; }
    size_t start() const noexcept { return start_; }
    size_t end() const noexcept { return end_; }
    const std::shared_ptr<const Bytes>& data() const noexcept { return data_; }

    Bytes to_vec() const {
        auto s = as_slice();
        return Bytes(s.begin(), s.end());
    }

private:
    std::shared_ptr<const Bytes> data_;
    size_t start_;
    size_t end_;
};

}  // namespace quenda

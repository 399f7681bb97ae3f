// ByteReader: the one bounds-checked cursor through which every binary format
// of the index files is decoded (only the posting block decoder's hot loop
// walks raw bounds, with this cursor's decode_vint). Reads consume from the
// front; a read that needs more bytes than remain fails with "failed to fill
// whole buffer" and leaves the cursor at the end, so every later read fails
// too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "directories/uint128.h"
#include "error/io_error.h"

namespace quenda {

class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> bytes) noexcept : bytes_(bytes) {}

    size_t remaining() const noexcept { return bytes_.size(); }
    bool empty() const noexcept { return bytes_.empty(); }
    // The bytes not yet consumed.
    std::span<const uint8_t> rest() const noexcept { return bytes_; }

    // Takes n bytes; fails with "failed to fill whole buffer" when fewer remain.
    IoResult<std::span<const uint8_t>> read_bytes(size_t n) {
        if (n > bytes_.size()) {
            bytes_ = bytes_.subspan(bytes_.size());
            return err(IoError::fill_buffer());
        }
        auto out = bytes_.first(n);
        bytes_ = bytes_.subspan(n);
        return out;
    }

    IoResult<uint8_t> read_u8() { return read_le<uint8_t>(); }
    IoResult<uint16_t> read_u16() { return read_le<uint16_t>(); }
    IoResult<uint32_t> read_u32() { return read_le<uint32_t>(); }
    IoResult<uint64_t> read_u64() { return read_le<uint64_t>(); }
    IoResult<uint128_t> read_u128() {
        QUENDA_TRY_ASSIGN(uint64_t lo, read_u64());
        QUENDA_TRY_ASSIGN(uint64_t hi, read_u64());
        return (static_cast<uint128_t>(hi) << 64) | lo;
    }

    // Unsigned LEB128, at most 10 bytes. Running out of bytes fails with
    // "failed to fill whole buffer" (cursor left empty); a tenth byte with its
    // high bit set fails with "varint too long" (ten bytes consumed).
    IoResult<uint64_t> read_vint() {
        const uint8_t* p = bytes_.data();
        const uint8_t* const end = p + bytes_.size();
        uint64_t value = 0;
        const VintStatus status = decode_vint(p, end, value);
        bytes_ = bytes_.subspan(static_cast<size_t>(p - bytes_.data()));
        if (status == VintStatus::Truncated) return err(IoError::fill_buffer());
        if (status == VintStatus::TooLong) return err(IoError::fixed(IoErrorKind::InvalidData, "varint too long"));
        return value;
    }

    enum class VintStatus { Ok, Truncated, TooLong };

    // The decoder behind read_vint, over raw bounds for hot loops that cannot
    // afford an error value per number: on Truncated `p` ends at `end`, on
    // TooLong it has passed ten bytes. Only bit 0 of a tenth byte contributes,
    // as bit 63.
    static VintStatus decode_vint(const uint8_t*& p, const uint8_t* end, uint64_t& out) {
        if (p < end && *p < 0x80) {  // the common one-byte case
            out = *p++;
            return VintStatus::Ok;
        }
        uint64_t result = 0;
        for (unsigned k = 0; k < 9; ++k) {
            if (p == end) return VintStatus::Truncated;
            const uint8_t b = *p++;
            result |= static_cast<uint64_t>(b & 0x7F) << (7 * k);
            if ((b & 0x80) == 0) {
                out = result;
                return VintStatus::Ok;
            }
        }
        if (p == end) return VintStatus::Truncated;
        const uint8_t b = *p++;
        if (b & 0x80) return VintStatus::TooLong;
        out = result | (static_cast<uint64_t>(b) << 63);
        return VintStatus::Ok;
    }

private:
    template <class T>
    IoResult<T> read_le() {
        if (sizeof(T) > bytes_.size()) {
            bytes_ = bytes_.subspan(bytes_.size());
            return err(IoError::fill_buffer());
        }
        T value = 0;
        for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(bytes_[i]) << (8 * i));
        bytes_ = bytes_.subspan(sizeof(T));
        return value;
    }

    std::span<const uint8_t> bytes_;
};

}  // namespace quenda

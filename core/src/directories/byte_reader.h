// ByteReader: the one bounds-checked cursor through which every byte format is
// decoded. Reads consume from the front; a read that needs more bytes than
// remain fails and, like a short read_exact, leaves the cursor at the end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "error/io_error.h"

namespace quenda {

__extension__ typedef unsigned __int128 uint128_t;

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
    // high bit set fails with "varint too long" (ten bytes consumed). Only bit 0
    // of a tenth byte contributes, as bit 63.
    IoResult<uint64_t> read_vint() {
        uint64_t result = 0;
        for (unsigned k = 0; k < 10; ++k) {
            if (bytes_.empty()) return err(IoError::fill_buffer());
            uint8_t b = bytes_[0];
            bytes_ = bytes_.subspan(1);
            if (k < 9) {
                result |= static_cast<uint64_t>(b & 0x7F) << (7 * k);
                if ((b & 0x80) == 0) return result;
            } else {
                if (b & 0x80) return err(IoError::fixed(IoErrorKind::InvalidData, "varint too long"));
                result |= static_cast<uint64_t>(b) << 63;
                return result;
            }
        }
        return result;  // unreachable: the tenth byte always returns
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

// A decompressed term-dictionary block: entries in ascending key order, with
// nothing before, between or after them. One entry, field by field:
//
//   field              encoding           meaning
//   shared_prefix_len  vint               leading bytes this key keeps of the
//                                         previous entry's key (all of that
//                                         key when it is shorter)
//   suffix_len         vint               number of key bytes that follow
//   suffix             suffix_len bytes   the key after the kept prefix
//   value              TermInfo           tag byte, then inline postings or
//                                         a ".post" range (term_info.h)
//
// The first entry starts from an empty previous key, so every block decodes
// on its own. Vints are unsigned LEB128 of at most 10 bytes
// (ByteReader::read_vint). The block index of the file's index region
// (sstable_index.h) prefix-compresses its first keys the same way.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "directories/byte_reader.h"
#include "error/io_error.h"
#include "structures/term_info.h"

namespace quenda::structures::sstable {

// A key as stored: how much of the previous key it keeps, then its own bytes.
struct KeyDelta {
    uint64_t shared_prefix_len = 0;
    std::span<const uint8_t> suffix;  // inside the bytes being read

    // The bytes kept of a previous key `previous_len` bytes long.
    size_t kept(size_t previous_len) const noexcept {
        return static_cast<size_t>(std::min<uint64_t>(shared_prefix_len, previous_len));
    }
};

// Reads shared_prefix_len, suffix_len and the suffix from the front of
// `reader`. A vint fault is passed on; a suffix cut short fails with "failed
// to fill whole buffer" (it is taken only when that many bytes remain).
IoResult<KeyDelta> read_key_delta(ByteReader& reader);

// The plain scan of one block for `key`: every entry is decoded in turn, its
// value before its key is compared, so a malformed entry before the sought key
// ends the scan with its fault. Absent once a greater key or the end of the
// block is reached; an empty block holds nothing.
IoResult<std::optional<TermInfo>> scan_block(std::span<const uint8_t> block, std::span<const uint8_t> key);

}  // namespace quenda::structures::sstable

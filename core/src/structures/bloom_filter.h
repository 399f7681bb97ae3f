// The term dictionary's bloom filter, read from the section its footer points
// to. All integers little-endian.
//
//   0        u32   num_bits
//   4        u32   num_hashes
//   8        u32   num_words
//   12 + 8i  u64   word i (bit 0 = least significant), i < num_words
//
// Bytes after the last word are ignored. A key is probed at
// (h1 + i*h2) mod num_bits for i < num_hashes, where h1 is FNV-1a of the key
// and h2 is FNV-1 started from the FNV offset basis with its halves swapped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "error/io_error.h"

namespace quenda::structures::sstable {

struct BloomFilter {
    // The section's header (num_bits, num_hashes, num_words).
    static constexpr uint64_t kHeaderBytes = 12;

    // The length of the whole section, header included, that `header` (its
    // first kHeaderBytes bytes) announces; fails as the byte reader does on
    // fewer bytes.
    static IoResult<uint64_t> section_length(std::span<const uint8_t> header);

    std::vector<uint64_t> bits;
    size_t num_bits = 0;
    size_t num_hashes = 0;

    // Parses a whole section, header included. Fewer than 12 bytes fail with
    // "Bloom filter data too short", fewer words than announced with "Bloom
    // filter data truncated" (both InvalidData); nothing else is checked.
    static IoResult<BloomFilter> from_bytes(std::span<const uint8_t> bytes);

    // False only when `key` is certainly absent. A probe past the stored words
    // counts as a clear bit; a filter of 0 bits cannot be probed and excludes
    // nothing. At most 4096 probes are made, however many hashes the header
    // asks for.
    bool may_contain(std::span<const uint8_t> key) const;
};

}  // namespace quenda::structures::sstable

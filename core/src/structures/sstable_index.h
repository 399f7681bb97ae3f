// The term dictionary file (".terms"), L bytes, integers little-endian:
//
//   [0, index_offset)              data: zstd-compressed blocks (sstable_block.h)
//   [index_offset, L - 37)         index region (below); trailing bytes ignored
//   [bloom_offset, +12 + 8*words)  bloom section (bloom_filter.h), when
//                                  bloom_offset != 0
//   [dict_offset, +4 + dict_len)   u32 dict_len, then a zstd dictionary
//                                  (compressed_blocks.h), when dict_offset != 0
//   [L - 37, L)                    footer
//
// Footer (37 bytes, unpadded):
//   0   u64  index_offset
//   8   u64  footer_word   (kept, never read)
//   16  u64  bloom_offset  (0: no bloom filter)
//   24  u64  dict_offset   (0: no dictionary)
//   32  u8   footer_byte   (kept, never read)
//   33  u32  magic 0x53544233 ("3BTS" on disk)
//
// Index region:
//   u32 num_blocks, then per block:
//     vint shared_prefix_len | vint suffix_len | suffix | vint offset | vint length
//     (first key = previous first key cut to shared_prefix_len, then suffix,
//      as the keys of a data block are (sstable_block.h); offset is from the
//      start of the file; length keeps its low 32 bits)
//   u32 num_sparse, then per entry:
//     u16 key_len | key | u32 block_idx
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "directories/owned_bytes.h"
#include "error/io_error.h"

namespace quenda::structures::sstable {

inline constexpr size_t kFooterSize = 37;
inline constexpr uint32_t kMagic = 0x53544233;

struct Footer {
    uint64_t index_offset = 0;
    uint64_t footer_word = 0;
    uint64_t bloom_offset = 0;
    uint64_t dict_offset = 0;
    uint8_t footer_byte = 0;
};

struct BlockIndexEntry {
    Bytes first_key;
    uint64_t offset = 0;  // start of the compressed block in the file
    uint32_t length = 0;  // compressed length

    friend bool operator==(const BlockIndexEntry&, const BlockIndexEntry&) = default;
};

struct SparseIndexEntry {
    Bytes key;
    uint32_t block_idx = 0;  // untrusted: may lie outside the block index

    friend bool operator==(const SparseIndexEntry&, const SparseIndexEntry&) = default;
};

struct IndexRegion {
    std::vector<BlockIndexEntry> block_index;
    std::vector<SparseIndexEntry> sparse_index;
};

// Decodes the 37 footer bytes; a wrong magic fails with InvalidData
// "Invalid SSTable magic: 0x{:08X}".
IoResult<Footer> parse_footer(std::span<const uint8_t> bytes);

// Decodes the index region. Anything cut short fails with "failed to fill
// whole buffer"; entries are not checked against each other or the file.
IoResult<IndexRegion> parse_index_region(std::span<const uint8_t> bytes);

}  // namespace quenda::structures::sstable

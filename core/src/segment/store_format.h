// The ".store" file of a segment: compressed blocks of stored documents, an
// optional Zstandard dictionary, the block index and a 32-byte footer.
// Little-endian throughout; L is the file length.
//
//   [0, data_end)                       data: compressed blocks
//   [dict_offset, + 4 + dict_len)       dictionary: u32 dict_len, dict bytes
//                                       (only when has_dict != 0 and
//                                       dict_offset != 0; the same form as
//                                       the term dictionary's, read by
//                                       structures/compressed_blocks.h)
//   [index_start, L - 32)               block index: u32 n, n entries; bytes
//                                       after the last entry are not parsed
//   [L - 32, L)                         footer
//
// index_start is dict_offset + 4 + dict_len with a dictionary, else data_end.
//
// Footer (32 bytes):              Block index entry (20 bytes, packed):
//   0   u64  data_end               0   u32  first_doc
//   8   u64  dict_offset            4   u64  offset   (in the data region)
//   16  u32  num_docs               12  u32  length   (compressed bytes)
//   20  u32  has_dict               16  u32  num_docs (in the block)
//   24  u32  version  (2)
//   28  u32  magic    0x53544F52 ("ROTS" on disk)
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "error/io_error.h"

namespace quenda::segment {

inline constexpr uint64_t kStoreFooterBytes = 32;
inline constexpr uint32_t kStoreMagic = 0x53544F52;
inline constexpr uint32_t kStoreVersion = 2;

struct StoreFooter {
    uint64_t data_end = 0;
    uint64_t dict_offset = 0;
    uint32_t num_docs = 0;
    uint32_t has_dict = 0;

    // The dictionary is used only when both fields are set.
    bool has_dictionary() const noexcept { return has_dict != 0 && dict_offset != 0; }

    // Decodes the 32 footer bytes; the magic is checked before the version
    // ("Invalid store magic", "Unsupported store version: {}").
    static IoResult<StoreFooter> parse(std::span<const uint8_t> bytes);
};

struct StoreIndexEntry {
    uint32_t first_doc = 0;
    uint64_t offset = 0;
    uint32_t length = 0;
    uint32_t num_docs = 0;

    friend bool operator==(const StoreIndexEntry&, const StoreIndexEntry&) = default;
};

// Decodes the block index region: the count, then that many entries, fewer
// bytes than they need failing with "failed to fill whole buffer".
IoResult<std::vector<StoreIndexEntry>> parse_store_index(std::span<const uint8_t> region);

// The entry a document id falls to by halving on first_doc (halving_base,
// structures/halving_search.h): for an index in ascending first_doc order, the
// last entry whose first_doc is not greater than `doc`. `index` must not be
// empty.
size_t search_store_index(std::span<const StoreIndexEntry> index, uint32_t doc);

}  // namespace quenda::segment

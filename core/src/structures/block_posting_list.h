// One term's posting list in blocks of at most 128 postings, as stored in a
// segment's ".post" file at the range its dictionary entry names. All fixed
// integers little-endian; offsets relative to the start of the range.
//
//   0              u32   doc_count    number of postings
//   4              u32   num_blocks   number of skip entries
//   8 + 12*i       u32   first_doc    first document id of block i
//   12 + 12*i      u32   last_doc     last document id of block i
//   16 + 12*i      u32   offset       where block i starts within data
//   8 + 12*n       u32   data_len
//   12 + 12*n      data_len bytes     data: the encoded blocks
//
// A block at data[offset]: vint count, then count pairs (vint doc, vint tf).
// The first doc is absolute, each later one the (32-bit wrapping) difference
// from the previous posting's document id. Bytes after data are ignored.
// Blocks are decoded one at a time, never all at once, by
// BlockPostingIterator::load_block (block_posting_iterator.h); this file reads
// and builds the list around them.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "directories/byte_reader.h"
#include "directories/owned_bytes.h"
#include "error/io_error.h"

namespace quenda::structures::posting {

// (document id, term frequency).
using Posting = std::pair<uint32_t, uint32_t>;

// Postings per block written by from_posting_list.
inline constexpr size_t kBlockSize = 128;

struct SkipEntry {
    uint32_t first_doc = 0;
    uint32_t last_doc = 0;
    uint32_t offset = 0;  // start of the block within `data`

    friend bool operator==(const SkipEntry&, const SkipEntry&) = default;
};

struct BlockPostingList {
    std::vector<SkipEntry> skip;  // one per block, in block order
    Bytes data;                   // the encoded blocks
    uint32_t doc_count = 0;

    // Reads one list in the layout above from the front of `reader`. A field
    // cut short fails with "failed to fill whole buffer"; nothing else is
    // checked (counts, ordering and block contents are taken as they are).
    static IoResult<BlockPostingList> deserialize(ByteReader& reader);

    // The block form of postings given in ascending document order.
    static BlockPostingList from_posting_list(std::span<const Posting> postings);

    friend bool operator==(const BlockPostingList&, const BlockPostingList&) = default;
};

}  // namespace quenda::structures::posting

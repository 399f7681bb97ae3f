// The variable-length unsigned integer of the term dictionary and the posting
// lists: unsigned LEB128, low seven bits first, at most 10 bytes.
//
//   byte k (k < 9):  [c | v6..v0]   c = 1 when another byte follows
//   byte 9:          [c | ignored | v63]   c = 1 fails with "varint too long"
#pragma once

#include <cstdint>

#include "directories/byte_reader.h"
#include "error/io_error.h"

namespace quenda::structures::posting {

// One value from the front of `reader`. Running out of bytes fails with
// "failed to fill whole buffer" and leaves the reader empty.
inline IoResult<uint64_t> read_vint(ByteReader& reader) { return reader.read_vint(); }

}  // namespace quenda::structures::posting

namespace quenda::structures::sstable {

// The block index is read with the same routine as every other vint.
using posting::read_vint;

}  // namespace quenda::structures::sstable

// SegmentMeta: the decoded ".meta" file of a segment, little-endian, no magic,
// no version, no padding:
//
//   offset       width  field
//   0            16     id               u128, byte 0 least significant
//   16           4      num_docs         u32
//   20           4      num_field_stats  u32, present only past 20 bytes
//   24 + 16*i    4      field id         u32  (entry i, 16 bytes, packed,
//   28 + 16*i    8      total_tokens     u64   for i in 0..num_field_stats)
//   36 + 16*i    4      doc_count        u32
//
// A file of exactly 20 bytes has no statistics; 21 to 23 bytes cut the count
// short; bytes after the last entry are ignored.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>

#include "directories/uint128.h"
#include "error/io_error.h"

namespace quenda::segment {

// One field's token total over the segment and the number of documents it is
// averaged over.
struct FieldStats {
    uint64_t total_tokens = 0;
    uint32_t doc_count = 0;

    friend bool operator==(const FieldStats&, const FieldStats&) = default;
};

struct SegmentMeta {
    uint128_t id = 0;  // as stored; not compared with the id the segment is opened under
    uint32_t num_docs = 0;
    std::unordered_map<uint32_t, FieldStats> field_stats;  // a repeated field id keeps its last entry

    // Decodes a whole ".meta" file; any field cut short fails with
    // "failed to fill whole buffer".
    static IoResult<SegmentMeta> deserialize(std::span<const uint8_t> bytes);
};

}  // namespace quenda::segment

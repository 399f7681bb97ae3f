/*
 * Decodes a segment's ".meta" bytes into its id, document count and per-field token statistics,
 * reading fixed-width fields in order.
 */
#include "segment/segment_meta.h"

#include "directories/byte_reader.h"

namespace quenda::segment {
namespace {

// One entry is a 4-byte field id, 8-byte token total and 4-byte document count; 40 bytes left
// allow at most 2.
constexpr size_t kFieldStatsEntryBytes = 16;

}  // namespace

IoResult<SegmentMeta> SegmentMeta::deserialize(std::span<const uint8_t> bytes) {
    ByteReader reader(bytes);
    SegmentMeta meta;
    QUENDA_TRY_ASSIGN(meta.id, reader.read_u128());
    QUENDA_TRY_ASSIGN(meta.num_docs, reader.read_u32());
    if (reader.empty()) return meta;

    QUENDA_TRY_ASSIGN(uint32_t count, reader.read_u32());
    // The count is trusted only as far as the bytes go.
    if (count > reader.remaining() / kFieldStatsEntryBytes) return err(IoError::fill_buffer());
    // Reserving only after the bound keeps a corrupt count from allocating beyond what the bytes
    // could hold.
    meta.field_stats.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        QUENDA_TRY_ASSIGN(uint32_t field, reader.read_u32());
        FieldStats stats;
        QUENDA_TRY_ASSIGN(stats.total_tokens, reader.read_u64());
        QUENDA_TRY_ASSIGN(stats.doc_count, reader.read_u32());
        meta.field_stats.insert_or_assign(field, stats);
    }
    return meta;
}

}  // namespace quenda::segment

/*
 * Decodes a store file's fixed-size footer and its block index, and picks the index entry that a
 * document id falls in. Both parsers read fields in order through a ByteReader, so a short input
 * fails on the first field it cannot fill. The search depends on the index being in ascending
 * first_doc order.
 */
#include "segment/store_format.h"

#include <cassert>
#include <string>

#include "directories/byte_reader.h"
#include "structures/halving_search.h"

namespace quenda::segment {
namespace {

// 4 + 8 + 4 + 4 bytes, in the order the entry loop reads them: first_doc, offset, length,
// num_docs.
constexpr size_t kIndexEntryBytes = 20;

}  // namespace

IoResult<StoreFooter> StoreFooter::parse(std::span<const uint8_t> bytes) {
    ByteReader reader(bytes);
    StoreFooter footer;
    QUENDA_TRY_ASSIGN(footer.data_end, reader.read_u64());
    QUENDA_TRY_ASSIGN(footer.dict_offset, reader.read_u64());
    QUENDA_TRY_ASSIGN(footer.num_docs, reader.read_u32());
    QUENDA_TRY_ASSIGN(footer.has_dict, reader.read_u32());
    QUENDA_TRY_ASSIGN(uint32_t version, reader.read_u32());
    QUENDA_TRY_ASSIGN(uint32_t magic, reader.read_u32());
    if (magic != kStoreMagic) return err(IoError::fixed(IoErrorKind::InvalidData, "Invalid store magic"));
    if (version != kStoreVersion) {
        return err(IoError::owned(IoErrorKind::InvalidData, "Unsupported store version: " + std::to_string(version)));
    }
    return footer;
}

IoResult<std::vector<StoreIndexEntry>> parse_store_index(std::span<const uint8_t> region) {
    ByteReader reader(region);
    QUENDA_TRY_ASSIGN(uint32_t count, reader.read_u32());
    // The count is trusted only as far as the bytes go.
    if (count > reader.remaining() / kIndexEntryBytes) return err(IoError::fill_buffer());
    std::vector<StoreIndexEntry> index;
    // The count check above caps this reservation by what the region's bytes could describe.
    index.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        StoreIndexEntry entry;
        QUENDA_TRY_ASSIGN(entry.first_doc, reader.read_u32());
        QUENDA_TRY_ASSIGN(entry.offset, reader.read_u64());
        QUENDA_TRY_ASSIGN(entry.length, reader.read_u32());
        QUENDA_TRY_ASSIGN(entry.num_docs, reader.read_u32());
        index.push_back(entry);
    }
    return index;
}

size_t search_store_index(std::span<const StoreIndexEntry> index, uint32_t doc) {
    assert(!index.empty());
    // The predicate holds for a leading run of entries. With first_docs 0, 100 and 250, doc 120
    // gives entry 1.
    return structures::halving_base(index.size(), [&](size_t i) { return index[i].first_doc <= doc; });
}

}  // namespace quenda::segment

/*
 * Locates one document in a decompressed store block by stepping over length-prefixed documents
 * from the block's start, and gives its offset and length within that block.
 */
#include "segment/store_block.h"

#include "directories/byte_reader.h"

namespace quenda::segment {
namespace {

// Reads one length prefix and the document after it.
IoResult<std::span<const uint8_t>> next_document(ByteReader& reader) {
    QUENDA_TRY_ASSIGN(uint32_t len, reader.read_u32());
    if (len > reader.remaining()) return err(IoError::fixed(IoErrorKind::InvalidData, "Invalid doc length"));
    return reader.read_bytes(len);
}

}  // namespace

IoResult<DocumentSpan> locate_document(std::span<const uint8_t> block, uint32_t skip) {
    ByteReader reader(block);
    for (uint32_t i = 0; i < skip; ++i) QUENDA_TRY(next_document(reader));
    QUENDA_TRY_ASSIGN(std::span<const uint8_t> doc, next_document(reader));
    // The pointer difference turns the span into an offset. With skip 1 and a first document of 6
    // bytes, the result starts at 4 + 6 + 4 = 14.
    return DocumentSpan{static_cast<size_t>(doc.data() - block.data()), doc.size()};
}

}  // namespace quenda::segment

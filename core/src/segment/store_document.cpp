/*
 * Turns one stored document's JSON bytes into a Document, carrying the parser's message into an
 * InvalidData I/O error.
 */
#include "segment/store_document.h"

namespace quenda::segment {

IoResult<dsl::Document> deserialize_document(std::span<const uint8_t> bytes) {
    auto parsed = dsl::Document::from_json(bytes);
    if (!parsed) return err(IoError::owned(IoErrorKind::InvalidData, std::move(parsed).error().message));
    return std::move(parsed).value();
}

}  // namespace quenda::segment

// A decompressed store block: its documents back to back in id order, the
// block's first_doc first, with no header. Bytes after the last document are
// never read.
//
//   u32 len_0 | len_0 bytes of JSON | u32 len_1 | len_1 bytes | ...
#pragma once

#include <cstdint>
#include <span>

#include "error/io_error.h"

namespace quenda::segment {

// Position of one document inside its block.
struct DocumentSpan {
    size_t start = 0;
    size_t len = 0;
};

// Passes over `skip` documents by their length prefixes and locates the next
// one. A length prefix cut short fails with "failed to fill whole buffer", a
// length past the block's end with "Invalid doc length".
IoResult<DocumentSpan> locate_document(std::span<const uint8_t> block, uint32_t skip);

}  // namespace quenda::segment

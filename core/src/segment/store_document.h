// Parsing of one stored document's bytes, as found in a store block.
#pragma once

#include <cstdint>
#include <span>

#include "dsl/document.h"
#include "error/io_error.h"

namespace quenda::segment {

// The document's JSON as a Document; a parse failure is InvalidData showing
// the parser's message and position.
IoResult<dsl::Document> deserialize_document(std::span<const uint8_t> bytes);

}  // namespace quenda::segment

// Zstandard decompression of term-dictionary and document-store blocks.
// Input may hold several concatenated frames; their contents are appended.
#pragma once

#include <cstdint>
#include <span>

#include "directories/owned_bytes.h"
#include "error/io_error.h"

namespace quenda::compression {

// Decoder failures are Other with the library's error name, or
// "incomplete frame" when the input ends inside a frame or holds none.
IoResult<Bytes> decompress(std::span<const uint8_t> data);

// As decompress, with `dictionary` loaded first. Input ending inside a frame
// gives UnexpectedEof "incomplete frame".
IoResult<Bytes> decompress_with_dict(std::span<const uint8_t> data, std::span<const uint8_t> dictionary);

}  // namespace quenda::compression

// What the term dictionary and the document store share. Both keep their
// contents in zstd-compressed blocks, each block at an (offset, length) its
// index entry gives within the file's data region; both may carry a zstd
// dictionary, at an offset their footer gives, that every block of the file
// is compressed with:
//
//   0   u32             dict_len
//   4   dict_len bytes  the zstd dictionary
//
// and both keep the blocks they have decompressed in a block cache of their
// own (block_cache.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "directories/byte_range.h"
#include "directories/file_read.h"
#include "directories/owned_bytes.h"
#include "error/io_error.h"
#include "structures/block_cache.h"

namespace quenda::structures {

struct CompressionDictionary {
    Bytes bytes;   // without the length prefix
    uint64_t end;  // file offset just past the dictionary
};

// Reads the dictionary at `offset` of the file: its length, then its bytes,
// each range checked by the read.
IoResult<CompressionDictionary> read_compression_dictionary(const LazyFileHandle& handle, uint64_t offset);

// Decompresses a block read from the file, with `dictionary` when the file has
// one. A failed decompression is passed on as it is.
IoResult<Bytes> decompress_block(std::span<const uint8_t> compressed, const std::optional<Bytes>& dictionary);

// Reads `range` of `data` and decompresses it (decompress_block). A failed
// read or decompression is passed on as it is.
IoResult<Bytes> read_compressed_block(const LazyFileSlice& data, WideRange range,
                                      const std::optional<Bytes>& dictionary);

// Makes the cached value of a block that is kept as plain bytes.
struct SharedBytes {
    Block operator()(Bytes bytes) const { return std::make_shared<const Bytes>(std::move(bytes)); }
};

// Hears nothing of how a block load went.
struct NoTrace {
    void operator()(const WideRange*) const noexcept {}
};

// One block of a compressed-block reader, which holds `data` (the
// LazyFileSlice its blocks are read through), `dictionary` (optional) and
// `cache` (a LockedBlockCache). The block under `key` comes from the cache, or
// [offset, offset + length) of `data` (the end summed without wrapping) is read
// and decompressed, made into the cached value by `make`, and inserted under
// `key`. The cache lock is taken for the lookup and for the insertion, never
// across the read or the decompression; a failed read or decompression inserts
// nothing. Before anything is read, `trace` is told of a hit (null) or of the
// range a miss reads.
template <class Reader, class Key, class Make = SharedBytes, class Trace = NoTrace>
auto load_cached_block(const Reader& reader, Key key, uint64_t offset, uint32_t length, Make make = {},
                       Trace trace = {}) -> IoResult<decltype(make(Bytes()))> {
    if (auto cached = reader.cache.get(key)) {
        trace(nullptr);
        return cached;
    }
    const WideRange range = WideRange::at(offset, length);
    trace(&range);
    QUENDA_TRY_ASSIGN(Bytes plain, read_compressed_block(reader.data, range, reader.dictionary));
    auto block = make(std::move(plain));
    reader.cache.insert(key, block);
    return block;
}

}  // namespace quenda::structures

// AsyncStoreReader: an opened ".store" file (layout in store_format.h). The
// open reads the footer, the dictionary and the block index; blocks are read
// and decompressed on demand, one at a time, through the block cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "directories/file_read.h"
#include "directories/owned_bytes.h"
#include "dsl/document.h"
#include "error/io_error.h"
#include "segment/store_format.h"
#include "structures/block_cache.h"

namespace quenda::segment {

// Decompressed store blocks keyed by their first_doc.
using StoreBlockCache = structures::LruBlockCache<uint32_t>;

// Immutable once opened except for the cache, which has its own lock and is
// never held across a file read or a decompression.
struct AsyncStoreReader {
    LazyFileSlice data;                  // [0, data_end) of the file
    std::vector<StoreIndexEntry> index;  // in file order
    std::optional<Bytes> dictionary;     // without its length prefix
    mutable structures::LockedBlockCache<uint32_t> cache;
    uint32_t num_docs;  // from the footer

    AsyncStoreReader(LazyFileSlice data, std::vector<StoreIndexEntry> index, std::optional<Bytes> dictionary,
                     size_t cache_blocks, uint32_t num_docs);

    // Checks the footer and reads the dictionary and the block index; every
    // fault is an I/O error and nothing partly built survives.
    static IoResult<std::shared_ptr<const AsyncStoreReader>> open(LazyFileHandle handle, size_t cache_blocks);

    // The decompressed block of `entry`, from the cache or read, decompressed
    // and cached; a failed read or decompression leaves the cache unchanged.
    IoResult<structures::Block> load_block(const StoreIndexEntry& entry) const;

    // The stored bytes of one document, sharing its cached block; empty when
    // `local_id` is not below num_docs.
    IoResult<std::optional<OwnedBytes>> get_document_bytes(uint32_t local_id) const;

    // The stored document `local_id`, parsed; empty when `local_id` is not
    // below num_docs. A failed parse leaves its block cached.
    IoResult<std::optional<dsl::Document>> get(uint32_t local_id) const;
};

}  // namespace quenda::segment

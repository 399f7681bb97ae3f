// The opened term dictionary of one segment: its indexes, bloom filter and
// compression dictionary in memory, its data blocks read on demand through a
// block cache. The file layout is drawn in sstable_index.h, the contents of a
// decompressed block in sstable_block.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "directories/file_read.h"
#include "directories/owned_bytes.h"
#include "error/io_error.h"
#include "structures/block_cache.h"
#include "structures/bloom_filter.h"
#include "structures/sstable_index.h"
#include "structures/term_block.h"
#include "structures/term_info.h"

namespace quenda::structures::sstable {

// Decompressed blocks, with their key index, keyed by their offset in the file.
using BlockCache = LruBlockCache<uint64_t, std::shared_ptr<const TermBlock>>;

// The log target of every line the term dictionary writes.
inline constexpr const char* kLogTarget = "quenda_core::structures::sstable";

class AsyncSSTableReader {
public:
    AsyncSSTableReader(LazyFileSlice data, IndexRegion index, size_t cache_blocks,
                       std::optional<BloomFilter> bloom, std::optional<Bytes> dictionary,
                       uint64_t footer_word, uint32_t footer_byte);

    // Reads the footer, the index region, the bloom section and the
    // dictionary, one after another; no data block is read. Fails with an I/O
    // error and builds nothing when any of them is malformed or out of range.
    static IoResult<std::shared_ptr<const AsyncSSTableReader>> open(LazyFileHandle handle,
                                                                     size_t cache_blocks);

    // The value stored under `key`, or absent. Reads and decompresses at most
    // one block, none when the bloom filter excludes the key or the block is
    // cached.
    IoResult<std::optional<TermInfo>> get(std::span<const uint8_t> key) const;

    // The inclusive range of block indexes that may hold `key`, from the sparse
    // index. It may reach outside the block index when the file is malformed.
    std::pair<size_t, size_t> find_block_range(std::span<const uint8_t> key) const;

    // Block `block_idx` decompressed, from the cache or read and then cached.
    IoResult<Block> load_block(size_t block_idx) const;
    // The same, with the key index the cache keeps beside the bytes.
    IoResult<std::shared_ptr<const TermBlock>> load_term_block(size_t block_idx) const;

    // Scans one decompressed block for `key`.
    static IoResult<std::optional<TermInfo>> search_block(std::span<const uint8_t> block,
                                                          std::span<const uint8_t> key);

    LazyFileSlice data;  // [0, index_offset) of the file
    std::vector<BlockIndexEntry> block_index;
    std::vector<SparseIndexEntry> sparse_index;
    // The only state that changes after the open; locked per call, never
    // across a read or a decompression.
    mutable LockedBlockCache<uint64_t, std::shared_ptr<const TermBlock>> cache;
    std::optional<BloomFilter> bloom;
    std::optional<Bytes> dictionary;  // without its length prefix
    uint64_t footer_word;
    uint32_t footer_byte;
};

}  // namespace quenda::structures::sstable

// The term dictionary of a segment (".terms"), module structures::sstable:
// byte-string keys (the field id as 4 little-endian bytes, then the term) in
// ascending order, each with a TermInfo, cut into zstd-compressed blocks.
// AsyncSSTableReader, below, is its opened form: the indexes, bloom filter and
// compression dictionary held in memory, data blocks read on demand through a
// block cache. Its file reads go to the runtime's blocking pool while the
// calling thread waits (directories/directory.h).
//
// Where each layout is drawn, next to its decoder:
//   the file: regions, 37-byte footer, block and sparse index  sstable_index.h
//   the bloom section, and how a key is probed                 bloom_filter.h
//   the compression dictionary                                 compressed_blocks.h
//   a decompressed data block: prefix-compressed entries       sstable_block.h
//   a value (TermInfo): inline postings or a ".post" range     term_info.h
//   a vint: unsigned LEB128, at most 10 bytes                  directories/byte_reader.h
//
// A lookup (get): the bloom filter, the sparse index, a halving search of the
// block index (halving_search.h), one block from the cache or read and
// decompressed (compressed_blocks.h), then that block's search: its key index
// when it has one (term_block.h), else the plain scan (sstable_block.h).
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
#include "structures/sstable_block.h"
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
    AsyncSSTableReader(LazyFileSlice data, IndexRegion index, size_t cache_blocks, std::optional<BloomFilter> bloom,
                       std::optional<Bytes> dictionary, uint64_t footer_word, uint32_t footer_byte);

    // Reads the footer, the index region, the bloom section and the
    // dictionary, one after another; no data block is read. Fails with an I/O
    // error and builds nothing when any of them is malformed or out of range.
    static IoResult<std::shared_ptr<const AsyncSSTableReader>> open(LazyFileHandle handle, size_t cache_blocks);

    // The value stored under `key`, or absent. Reads and decompresses at most
    // one block, none when the bloom filter excludes the key or the block is
    // cached.
    IoResult<std::optional<TermInfo>> get(std::span<const uint8_t> key) const;

    // get() in steps that a caller can spread over several lookups, so that
    // their block reads run side by side: locate() decides, without I/O,
    // which block may hold `key` (none: the key is absent); the block comes
    // from cached_block(), or from start_block_read() and then
    // finish_block_read(), which decompresses the bytes read and caches the
    // block; then the block's search(). Each step writes the log lines get()
    // writes at that point. `block_idx` must come from locate().
    std::optional<size_t> locate(std::span<const uint8_t> key) const;
    std::shared_ptr<const TermBlock> cached_block(size_t block_idx) const;
    std::unique_ptr<PendingRead> start_block_read(size_t block_idx) const;
    IoResult<std::shared_ptr<const TermBlock>> finish_block_read(size_t block_idx, IoResult<OwnedBytes> read) const;

    // The inclusive range of block indexes that may hold `key`, from the sparse
    // index. It may reach outside the block index when the file is malformed.
    std::pair<size_t, size_t> find_block_range(std::span<const uint8_t> key) const;

    // Block `block_idx` decompressed, from the cache or read and then cached
    // (load_cached_block). An index past the block index fails with
    // InvalidInput "Block index {} out of range ({} blocks)".
    IoResult<Block> load_block(size_t block_idx) const;
    // The same, with the key index the cache keeps beside the bytes.
    IoResult<std::shared_ptr<const TermBlock>> load_term_block(size_t block_idx) const;

    // Scans one decompressed block for `key` (scan_block, sstable_block.h).
    static IoResult<std::optional<TermInfo>> search_block(std::span<const uint8_t> block,
                                                          std::span<const uint8_t> key) {
        return scan_block(block, key);
    }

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

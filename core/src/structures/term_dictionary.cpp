/*
 * Opens a term dictionary file and answers key lookups against it. open reads the footer from the
 * file's end, then the index region between the index offset and the footer, then the optional
 * bloom section and compression dictionary, and keeps everything before the index offset as the
 * data slice. A lookup runs locate (bloom filter, sparse index range, halving search of the block
 * index), then fetches the block through load_term_block or the split cached_block,
 * start_block_read and finish_block_read path, then calls the TermBlock's own search. The block
 * cache, keyed by each block's file offset, is the only state these calls share: finish_block_read
 * inserts what cached_block looks up.
 */
#include "structures/term_dictionary.h"

#include <algorithm>
#include <string>

#include "directories/byte_reader.h"
#include "log/log.h"
#include "structures/compressed_blocks.h"
#include "structures/halving_search.h"

namespace quenda::structures::sstable {
namespace {

// The fixed-size header is read only to learn the section's full length; the section is then read
// again from the same offset, so from_bytes receives the header too.
IoResult<BloomFilter> read_bloom(const LazyFileHandle& handle, uint64_t offset) {
    QUENDA_TRY_ASSIGN(OwnedBytes header, handle.read_bytes_range(WideRange::at(offset, BloomFilter::kHeaderBytes)));
    QUENDA_TRY_ASSIGN(uint64_t length, BloomFilter::section_length(header.as_slice()));
    QUENDA_TRY_ASSIGN(OwnedBytes bytes, handle.read_bytes_range(WideRange::at(offset, length)));
    return BloomFilter::from_bytes(bytes.as_slice());
}

// The cache's answer for block `block_idx`: a hit, or the range a miss reads.
void log_block_load(size_t block_idx, const WideRange* miss) {
    if (miss == nullptr) {
        QUENDA_DEBUG(kLogTarget, "SSTable::load_block idx=%zu CACHE HIT", block_idx);
        return;
    }
    QUENDA_DEBUG(kLogTarget, "SSTable::load_block idx=%zu CACHE MISS, reading bytes [%s-%s]", block_idx,
                 to_decimal(miss->start).c_str(), to_decimal(miss->end).c_str());
}

}  // namespace

AsyncSSTableReader::AsyncSSTableReader(LazyFileSlice data_region, IndexRegion index, size_t cache_blocks,
                                       std::optional<BloomFilter> bloom_filter, std::optional<Bytes> dictionary_bytes,
                                       uint64_t word, uint32_t byte)
    : data(std::move(data_region)),
      block_index(std::move(index.block_index)),
      sparse_index(std::move(index.sparse_index)),
      cache(cache_blocks),
      bloom(std::move(bloom_filter)),
      dictionary(std::move(dictionary_bytes)),
      footer_word(word),
      footer_byte(byte) {}

IoResult<std::shared_ptr<const AsyncSSTableReader>> AsyncSSTableReader::open(LazyFileHandle handle,
                                                                             size_t cache_blocks) {
    const uint64_t file_size = handle.file_size();
    // Guards the subtraction below: without it, file_size - kFooterSize would wrap around to a
    // huge offset.
    if (file_size < kFooterSize) return err(IoError::fixed(IoErrorKind::InvalidData, "SSTable too small"));
    const uint64_t footer_start = file_size - kFooterSize;

    QUENDA_TRY_ASSIGN(OwnedBytes footer_bytes, handle.read_bytes_range({footer_start, file_size}));
    QUENDA_TRY_ASSIGN(Footer footer, parse_footer(footer_bytes.as_slice()));

    // An index offset past the footer is refused by the read as a range that
    // starts after its end.
    QUENDA_TRY_ASSIGN(OwnedBytes index_bytes, handle.read_bytes_range({footer.index_offset, footer_start}));
    QUENDA_TRY_ASSIGN(IndexRegion index, parse_index_region(index_bytes.as_slice()));

    std::optional<BloomFilter> bloom;
    // An offset of zero marks the bloom section as absent; bloom then stays empty and locate skips
    // the filter check.
    if (footer.bloom_offset != 0) {
        QUENDA_TRY_ASSIGN(bloom, read_bloom(handle, footer.bloom_offset));
    }
    std::optional<Bytes> dictionary;
    // A zero offset likewise means no dictionary, and decompress_block later receives an empty
    // optional.
    if (footer.dict_offset != 0) {
        QUENDA_TRY_ASSIGN(CompressionDictionary read, read_compression_dictionary(handle, footer.dict_offset));
        dictionary = std::move(read.bytes);
    }

    // The handle moves into the slice only after every header read is done; bounding the slice at
    // index_offset keeps block reads out of the index region.
    LazyFileSlice data(std::move(handle), 0, footer.index_offset);
    return std::make_shared<const AsyncSSTableReader>(std::move(data), std::move(index), cache_blocks, std::move(bloom),
                                                      std::move(dictionary), footer.footer_word, footer.footer_byte);
}

IoResult<std::optional<TermInfo>> AsyncSSTableReader::get(std::span<const uint8_t> key) const {
    // No block means the key is absent without any I/O; otherwise the answer is the chosen block's
    // own search.
    const std::optional<size_t> chosen = locate(key);
    if (!chosen) return std::optional<TermInfo>();
    QUENDA_TRY_ASSIGN(auto block, load_term_block(*chosen));
    return block->search(key);
}

std::optional<size_t> AsyncSSTableReader::locate(std::span<const uint8_t> key) const {
    QUENDA_DEBUG(kLogTarget, "SSTable::get called, key_len=%zu, total_blocks=%zu, sparse_entries=%zu", key.size(),
                 block_index.size(), sparse_index.size());
    // A negative returns before any index search; a positive key may still be absent.
    if (bloom && !bloom->may_contain(key)) {
        QUENDA_DEBUG(kLogTarget, "SSTable::get bloom filter negative");
        return std::nullopt;
    }

    auto [start, end] = find_block_range(key);
    QUENDA_DEBUG(kLogTarget, "SSTable::get sparse_range=[%zu, %zu]", start, end);
    // A malformed sparse index can point past the blocks: search only the
    // blocks that exist, and nothing when none of the range does.
    if (start >= block_index.size()) return std::nullopt;
    // For example, with 5 blocks and a range of [3, 9], end becomes 4, so only blocks 3 and 4 are
    // searched.
    end = std::min(end, block_index.size() - 1);

    auto candidates = std::span<const BlockIndexEntry>(block_index).subspan(start, end - start + 1);
    auto outcome =
        halving_search(candidates, key, [](const BlockIndexEntry& e) { return std::span<const uint8_t>(e.first_key); });
    // When no first key equals the key, the candidate before outcome.index is taken. When
    // outcome.index is 0, the range's first block is kept, unless that block is block 0, which
    // means the key sorts before every block.
    size_t chosen = start;
    if (outcome.found) {
        chosen = start + outcome.index;
    } else if (outcome.index > 0) {
        chosen = start + outcome.index - 1;
    } else if (start == 0) {
        QUENDA_DEBUG(kLogTarget, "SSTable::get key not found (before first block)");
        return std::nullopt;
    }
    QUENDA_DEBUG(kLogTarget, "SSTable::get loading block_idx=%zu", chosen);
    return chosen;
}

std::shared_ptr<const TermBlock> AsyncSSTableReader::cached_block(size_t block_idx) const {
    // Looked up by the block's file offset, the same key finish_block_read inserts under.
    auto cached = cache.get(block_index[block_idx].offset);
    if (cached) log_block_load(block_idx, nullptr);
    return cached;
}

std::unique_ptr<PendingRead> AsyncSSTableReader::start_block_read(size_t block_idx) const {
    const BlockIndexEntry& entry = block_index[block_idx];
    const WideRange range = WideRange::at(entry.offset, entry.length);
    // The miss line is logged before the read starts, as it is on the get path.
    log_block_load(block_idx, &range);
    return data.start_read(range);
}

IoResult<std::shared_ptr<const TermBlock>> AsyncSSTableReader::finish_block_read(size_t block_idx,
                                                                                 IoResult<OwnedBytes> read) const {
    // A failed read returns its error here, before decompression, and nothing is cached.
    QUENDA_TRY_ASSIGN(OwnedBytes compressed, std::move(read));
    QUENDA_TRY_ASSIGN(Bytes plain, decompress_block(compressed.as_slice(), dictionary));
    auto block = TermBlock::make(std::move(plain));
    // Caching under the offset makes a later cached_block or load_term_block for this block a hit;
    // the block is also returned so the caller needs no second lookup.
    cache.insert(block_index[block_idx].offset, block);
    return block;
}

std::pair<size_t, size_t> AsyncSSTableReader::find_block_range(std::span<const uint8_t> key) const {
    const size_t num_blocks = block_index.size();
    // With no sparse index, every block is a candidate. Zero blocks give {0, 0}, which locate
    // rejects because start is not below the block count.
    if (sparse_index.empty()) return {0, num_blocks == 0 ? 0 : num_blocks - 1};

    auto outcome = halving_search(std::span<const SparseIndexEntry>(sparse_index), key,
                                  [](const SparseIndexEntry& e) { return std::span<const uint8_t>(e.key); });
    // Picks the last sparse entry whose key is not above the sought key, or the first entry when
    // the key precedes them all. For example, entries at blocks 0, 8 and 16 with keys "b", "m" and
    // "t": key "p" gives index 2, not found, so i is 1, start is 8, next is 16, and the range is
    // [8, 15].
    size_t i = outcome.found || outcome.index == 0 ? outcome.index : outcome.index - 1;
    size_t start = sparse_index[i].block_idx;
    size_t next = i + 1 < sparse_index.size() ? sparse_index[i + 1].block_idx : num_blocks;
    size_t end = next == 0 ? 0 : next - 1;
    // max keeps end at or after start even when the next entry points at or before start.
    return {start, std::max(start, end)};
}

IoResult<Block> AsyncSSTableReader::load_block(size_t block_idx) const {
    QUENDA_TRY_ASSIGN(auto block, load_term_block(block_idx));
    return Block(block, &block->bytes());  // shares the cached block
}

IoResult<std::shared_ptr<const TermBlock>> AsyncSSTableReader::load_term_block(size_t block_idx) const {
    // Only this path checks the index; the split-path methods index block_index directly and rely
    // on locate.
    if (block_idx >= block_index.size()) {
        return err(IoError::owned(IoErrorKind::InvalidInput, "Block index " + std::to_string(block_idx) +
                                                                 " out of range (" +
                                                                 std::to_string(block_index.size()) + " blocks)"));
    }
    const BlockIndexEntry& entry = block_index[block_idx];
    return load_cached_block(*this, entry.offset, entry.offset, entry.length, TermBlock::make,
                             [block_idx](const WideRange* miss) { log_block_load(block_idx, miss); });
}

}  // namespace quenda::structures::sstable

// Builders of ".store" files for tests: real Zstandard blocks put together in
// memory, with every index and footer field open to damage before building.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "directories/file_read.h"
#include "directories/owned_bytes.h"
#include "segment/store_format.h"

namespace quenda::segment::store_fixture {

// The stored JSON of document `id`, distinct for every id.
std::string doc_text(uint32_t id);

// Documents back to back, each behind its u32 length.
Bytes block_bytes(const std::vector<std::string>& docs);

// One Zstandard frame of `plain`, made with `dictionary` when given.
Bytes compress_block(const Bytes& plain, const Bytes* dictionary = nullptr);

// A raw-content dictionary that shares text with doc_text().
Bytes sample_dictionary();

// The 32-byte footer, fields as named.
struct Footer {
    uint64_t data_end = 0;
    uint64_t dict_offset = 0;
    uint32_t num_docs = 0;
    uint32_t has_dict = 0;
    uint32_t version = kStoreVersion;
    uint32_t magic = kStoreMagic;
};
Bytes encode_footer(const Footer& footer);

// The block index region: the count, then the entries.
Bytes encode_index(const std::vector<StoreIndexEntry>& index);

// Blocks are placed back to back from offset 0; then come the dictionary
// (when set), the block index and the footer.
struct StoreFile {
    std::vector<Bytes> blocks;            // compressed
    std::vector<StoreIndexEntry> index;   // one entry per added block
    std::optional<Bytes> dictionary;
    uint32_t num_docs = 0;                // the footer's count

    // Compresses the documents as one block (with the dictionary when set)
    // and indexes it after the documents added so far.
    StoreFile& add_block(const std::vector<std::string>& docs);
    // The same with the block's plain bytes and the count its entry claims.
    StoreFile& add_plain_block(const Bytes& plain, uint32_t docs);

    uint64_t data_end() const;
    Bytes build() const;
};

// A file of `size` bytes that reads as zeros except for `regions` (keyed by
// offset), so tests can place fields near the top of the 64-bit range.
LazyFileHandle sparse_file(uint64_t size, std::map<uint64_t, Bytes> regions);

}  // namespace quenda::segment::store_fixture

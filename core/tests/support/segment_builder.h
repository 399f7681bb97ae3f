// Builds the four segment files (".meta", ".terms", ".post", ".store") in
// memory for tests: whole segments from a few documents, or each file from
// its parts, with every field open to change before building so that tests
// can damage exactly what they mean to. Blocks are compressed with the real
// Zstandard library; nothing here uses the engine's own encoders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "directories/owned_bytes.h"
#include "segment/store_format.h"
#include "structures/block_posting_list.h"

namespace quenda::testing {

using structures::posting::BlockPostingList;
using structures::posting::Posting;

// One Zstandard frame of `plain` (level 3), made with `dictionary` as a
// raw-content dictionary when given.
Bytes compress(const Bytes& plain, const Bytes* dictionary = nullptr);

// ---- ".terms" ----

// A dictionary key: the field id as 4 little-endian bytes, then the term.
Bytes term_key(uint32_t field, std::string_view term);

// Encoded values as they appear after a key in a block.
Bytes inline_value(const std::vector<Posting>& postings);
Bytes external_value(uint32_t leading, uint64_t posting_offset, uint32_t posting_len);

struct BlockEntry {
    Bytes key;
    Bytes value;
};

// Keys prefix-compressed against the previous entry, as a writer does.
Bytes encode_block(const std::vector<BlockEntry>& entries);

// A bloom section: num_bits, num_hashes, num_words, then the words.
Bytes bloom_section(uint32_t num_bits, uint32_t num_hashes, const std::vector<uint64_t>& words);

// The 37-byte footer, fields as named.
struct TermsFooter {
    uint64_t index_offset = 0;
    uint64_t footer_word = 0;
    uint64_t bloom_offset = 0;  // 0: no bloom section
    uint64_t dict_offset = 0;   // 0: no dictionary
    uint8_t footer_byte = 0;
    uint32_t magic = 0x53544233;
};
Bytes encode_terms_footer(const TermsFooter& footer);

// Blocks back to back from offset 0, then the block and sparse indexes, the
// bloom section and the dictionary (when set), and the footer.
struct TermsFile {
    std::vector<std::vector<BlockEntry>> blocks;  // each sorted; written in order
    std::vector<std::pair<Bytes, uint32_t>> sparse;
    std::optional<Bytes> bloom;       // a whole bloom section
    std::optional<Bytes> dictionary;  // zstd dictionary used for every block
    uint64_t footer_word = 0;
    uint8_t footer_byte = 0;

    Bytes build() const;
};

// ---- ".post" ----

// Blocks of `block_size` postings in the order given, each skip entry naming
// its own block's first and last document (so out-of-order or repeated ids
// give the skip data such a list would be written with).
BlockPostingList posting_blocks(const std::vector<Posting>& postings, size_t block_size);

// doc_count | num_blocks | skip entries | data_len | data
Bytes encode_posting_list(const BlockPostingList& list);

// ---- ".store" ----

// The stored JSON of document `id`: field 0 "document <id>", field 1 the id.
std::string doc_text(uint32_t id);

// Documents back to back, each behind its u32 length.
Bytes store_block(const std::vector<std::string>& docs);

// A raw-content dictionary that shares text with doc_text().
Bytes sample_dictionary();

// The 32-byte footer, fields as named.
struct StoreFooter {
    uint64_t data_end = 0;
    uint64_t dict_offset = 0;
    uint32_t num_docs = 0;
    uint32_t has_dict = 0;
    uint32_t version = segment::kStoreVersion;
    uint32_t magic = segment::kStoreMagic;
};
Bytes encode_store_footer(const StoreFooter& footer);

// The block index region: the count, then the entries.
Bytes encode_store_index(const std::vector<segment::StoreIndexEntry>& index);

// Blocks are placed back to back from offset 0; then come the dictionary
// (when set), the block index and the footer.
struct StoreFile {
    std::vector<Bytes> blocks;                    // compressed
    std::vector<segment::StoreIndexEntry> index;  // one entry per added block
    std::optional<Bytes> dictionary;
    uint32_t num_docs = 0;  // the footer's count

    // Compresses the documents as one block (with the dictionary when set)
    // and indexes it after the documents added so far.
    StoreFile& add_block(const std::vector<std::string>& docs);
    // The same with the block's plain bytes and the count its entry claims.
    StoreFile& add_plain_block(const Bytes& plain, uint32_t docs);

    uint64_t data_end() const;
    Bytes build() const;
};

// ---- whole segments ----

// The schema the whole segments assume: field 0 "body", indexed text, and a
// stored u64 field 1 "tag".
extern const char* const kBodyTagSchema;

struct SegmentDoc {
    std::vector<std::string> body;  // the body's terms, in order, repeats counted
    uint64_t tag = 0;               // stored as field 1; lets a fetch tell documents apart
};

struct SegmentBytes {
    Bytes meta;
    Bytes terms;
    Bytes post;
    Bytes store;
};

// Segment `id` holding `docs` (document i gets local id i). Terms with at
// most three postings are stored inline, the others in ".post" in blocks of
// 16 postings, so walks cross blocks; dictionary blocks hold 8 terms and
// store blocks 6 documents.
SegmentBytes build_segment(uint64_t id, const std::vector<SegmentDoc>& docs);

// Writes the four files of segment `id` into the directory `dir`.
void write_segment(const std::string& dir, uint64_t id, const SegmentBytes& files);

// The 32-digit lowercase hexadecimal name of segment `id`, as "segments.json" lists it.
std::string segment_hex(uint64_t id);

// ---- damage ----

// Calls `visit` with every proper prefix of `whole`, shortest first.
template <class Visit>
void for_each_cut(const Bytes& whole, Visit&& visit) {
    for (size_t len = 0; len < whole.size(); ++len)
        visit(Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(len)), len);
}

// Calls `visit` with `whole` with one byte XORed by one of `masks`, for every
// byte and mask.
template <class Visit>
void for_each_flip(const Bytes& whole, std::initializer_list<uint8_t> masks, Visit&& visit) {
    for (size_t at = 0; at < whole.size(); ++at) {
        for (uint8_t mask : masks) {
            Bytes damaged = whole;
            damaged[at] ^= mask;
            visit(damaged, at, mask);
        }
    }
}

}  // namespace quenda::testing

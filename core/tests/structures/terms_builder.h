// Builds ".terms" files for tests: blocks of sorted entries compressed with
// the real zstd, the block and sparse indexes, an optional bloom section and
// dictionary, and the footer.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "directories/owned_bytes.h"
#include "structures/block_posting_list.h"

namespace quenda::testing {

// A dictionary key: the field id as 4 little-endian bytes, then the term.
Bytes term_key(uint32_t field, std::string_view term);

// Encoded values as they appear after a key in a block.
Bytes inline_value(std::vector<structures::posting::Posting> postings);
Bytes external_value(uint32_t leading, uint64_t posting_offset, uint32_t posting_len);

struct BlockEntry {
    Bytes key;
    Bytes value;
};

// Keys prefix-compressed against the previous entry, as a writer does.
Bytes encode_block(const std::vector<BlockEntry>& entries);

// zstd level 3, with `dictionary` as raw-content dictionary when given.
Bytes compress(const Bytes& plain, const Bytes* dictionary = nullptr);

// A bloom section: num_bits, num_hashes, num_words, then the words.
Bytes bloom_section(uint32_t num_bits, uint32_t num_hashes, const std::vector<uint64_t>& words);

struct TermsFile {
    std::vector<std::vector<BlockEntry>> blocks;  // each sorted; written in order
    std::vector<std::pair<Bytes, uint32_t>> sparse;
    std::optional<Bytes> bloom;       // a whole bloom section
    std::optional<Bytes> dictionary;  // zstd dictionary used for every block
    uint64_t footer_word = 0;
    uint8_t footer_byte = 0;

    Bytes build() const;
};

}  // namespace quenda::testing

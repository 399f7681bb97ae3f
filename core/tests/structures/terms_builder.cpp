/*
 * Writes .terms files for tests in the layout the reader parses. Each block's entries are
 * prefix-encoded by encode_block and zstd-compressed in order; then the index region lists each
 * block's first key, offset and compressed length, followed by the sparse entries, the optional
 * bloom section and dictionary, and the 37-byte footer. inline_value and external_value produce
 * the tagged values TermInfo::read accepts.
 */
#include "terms_builder.h"

#include <zstd.h>

#include <algorithm>
#include <stdexcept>

#include "support/fixtures.h"

namespace quenda::testing {

Bytes term_key(uint32_t field, std::string_view term) {
    return ByteBuilder().u32(field).bytes(term).build();
}

Bytes inline_value(std::vector<structures::posting::Posting> postings) {
    ByteBuilder data;
    uint32_t previous = 0;
    for (auto [doc, tf] : postings) {
        // The first delta is taken from 0 and the uint32_t cast wraps a decreasing doc id;
        // postings (5,1), (7,2) give 05 01 02 02.
        data.vint(static_cast<uint32_t>(doc - previous)).vint(tf);
        previous = doc;
    }
    // doc_count and data_len are single bytes, so values above 255 keep only their low byte.
    return ByteBuilder()
        .u8(0xFF)                                     // tag: inline
        .u8(static_cast<uint8_t>(postings.size()))    // doc_count
        .u8(static_cast<uint8_t>(data.size()))        // data_len
        .bytes(data.build())                          // (delta, tf) pairs
        .build();
}

Bytes external_value(uint32_t leading, uint64_t posting_offset, uint32_t posting_len) {
    return ByteBuilder().u8(0x00).vint(leading).vint(posting_offset).vint(posting_len).build();
}

Bytes encode_block(const std::vector<BlockEntry>& entries) {
    ByteBuilder out;
    Bytes previous;
    for (const auto& e : entries) {
        // shared is the length of the common prefix with the previous key: after "apple", "apply"
        // writes shared 4, suffix length 1 and "y". Values follow raw, with no length.
        auto mismatch = std::mismatch(previous.begin(), previous.end(), e.key.begin(), e.key.end());
        size_t shared = static_cast<size_t>(mismatch.first - previous.begin());
        out.vint(shared).vint(e.key.size() - shared);
        out.bytes(Bytes(e.key.begin() + static_cast<ptrdiff_t>(shared), e.key.end()));
        out.bytes(e.value);
        previous = e.key;
    }
    return out.build();
}

Bytes compress(const Bytes& plain, const Bytes* dictionary) {
    ZSTD_CCtx* ctx = ZSTD_createCCtx();
    if (dictionary != nullptr) {
        // Bytes without the dictionary magic load as a raw-content dictionary.
        ZSTD_CCtx_loadDictionary(ctx, dictionary->data(), dictionary->size());
    }
    // ZSTD_compressBound sizes the output for the worst case, and it is shrunk to the bytes
    // actually written.
    Bytes out(ZSTD_compressBound(plain.size()));
    size_t n = ZSTD_compress2(ctx, out.data(), out.size(), plain.data(), plain.size());
    // The context is freed before the error check, so a throw does not leak it.
    ZSTD_freeCCtx(ctx);
    if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
    out.resize(n);
    return out;
}

Bytes bloom_section(uint32_t num_bits, uint32_t num_hashes, const std::vector<uint64_t>& words) {
    ByteBuilder b;
    b.u32(num_bits).u32(num_hashes).u32(static_cast<uint32_t>(words.size()));
    for (uint64_t w : words) b.u64(w);
    return b.build();
}

Bytes TermsFile::build() const {
    ByteBuilder file;
    struct Located {
        Bytes first_key;
        uint64_t offset;
        uint64_t length;
    };
    std::vector<Located> located;
    for (const auto& block : blocks) {
        Bytes compressed = compress(encode_block(block), dictionary ? &*dictionary : nullptr);
        // The offset is taken before appending, so each block records where it starts; an empty
        // block gets an empty first key.
        located.push_back({block.empty() ? Bytes{} : block.front().key, file.size(), compressed.size()});
        file.bytes(compressed);
    }

    // Blocks end here, so the reader's data slice is exactly the compressed blocks.
    const uint64_t index_offset = file.size();
    file.u32(static_cast<uint32_t>(located.size()));
    Bytes previous;
    for (const auto& b : located) {
        // First keys are prefix-compressed against the previous first key, the same way
        // encode_block handles entries.
        auto mismatch = std::mismatch(previous.begin(), previous.end(), b.first_key.begin(), b.first_key.end());
        size_t shared = static_cast<size_t>(mismatch.first - previous.begin());
        file.vint(shared).vint(b.first_key.size() - shared);
        file.bytes(Bytes(b.first_key.begin() + static_cast<ptrdiff_t>(shared), b.first_key.end()));
        file.vint(b.offset).vint(b.length);
        previous = b.first_key;
    }
    file.u32(static_cast<uint32_t>(sparse.size()));
    for (const auto& [key, block_idx] : sparse) {
        file.u16(static_cast<uint16_t>(key.size())).bytes(key).u32(block_idx);
    }

    // 0 stays in the footer for an absent section, and the reader treats it as absent.
    uint64_t bloom_offset = 0;
    if (bloom) {
        bloom_offset = file.size();
        file.bytes(*bloom);
    }
    uint64_t dict_offset = 0;
    if (dictionary) {
        dict_offset = file.size();
        file.u32(static_cast<uint32_t>(dictionary->size())).bytes(*dictionary);
    }
    // Footer order: index offset, footer_word, bloom offset, dictionary offset, footer_byte, then
    // the magic, 37 bytes in all.
    file.u64(index_offset).u64(footer_word).u64(bloom_offset).u64(dict_offset).u8(footer_byte).u32(0x53544233);
    return file.build();
}

}  // namespace quenda::testing

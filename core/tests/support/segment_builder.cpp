/*
 * Encodes each segment file from test-supplied parts by writing little-endian fields through
 * ByteBuilder, and compresses dictionary and store blocks with zstd. TermsFile::build lays out
 * blocks, a block index, a sparse index, and optional bloom and dictionary sections, then a footer
 * whose offsets it records as it writes. StoreFile does the same for stored documents.
 * build_segment tallies term frequencies per document, chooses inline or external posting values,
 * fills both builders with fixed block sizes and emits a small meta record. write_segment writes
 * the four results under the segment's hexadecimal name.
 */
#include "support/segment_builder.h"

#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>

#include "support/fixtures.h"

namespace quenda::testing {

// Each step runs only if the one before succeeded, carrying the first error code in n. The context
// is freed before any throw.
Bytes compress(const Bytes& plain, const Bytes* dictionary) {
    ZSTD_CCtx* ctx = ZSTD_createCCtx();
    if (ctx == nullptr) throw std::runtime_error("cannot create a compression context");
    size_t n = ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, 3);
    // Bytes without the dictionary magic load as a raw-content dictionary.
    if (!ZSTD_isError(n) && dictionary != nullptr)
        n = ZSTD_CCtx_loadDictionary(ctx, dictionary->data(), dictionary->size());
    // compressBound is the worst-case size of one frame, so compress2 always has room. The buffer
    // is then cut to the written length.
    Bytes out(ZSTD_compressBound(plain.size()));
    if (!ZSTD_isError(n)) n = ZSTD_compress2(ctx, out.data(), out.size(), plain.data(), plain.size());
    ZSTD_freeCCtx(ctx);
    if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
    out.resize(n);
    return out;
}

// ---- ".terms" ----

Bytes term_key(uint32_t field, std::string_view term) { return ByteBuilder().u32(field).bytes(term).build(); }

// Document ids are delta-encoded from 0: postings (3,1),(5,2) give pairs (3,1),(2,2).
Bytes inline_value(const std::vector<Posting>& postings) {
    ByteBuilder data;
    uint32_t previous = 0;
    for (auto [doc, tf] : postings) {
        data.vint(static_cast<uint32_t>(doc - previous)).vint(tf);
        previous = doc;
    }
    // The count and the data length each take a single byte.
    return ByteBuilder()
        .u8(0xFF)                                   // tag: inline
        .u8(static_cast<uint8_t>(postings.size()))  // doc_count
        .u8(static_cast<uint8_t>(data.size()))      // data_len
        .bytes(data.build())                        // (delta, tf) pairs
        .build();
}

Bytes external_value(uint32_t leading, uint64_t posting_offset, uint32_t posting_len) {
    return ByteBuilder()
        .u8(0x00)              // tag: external
        .vint(leading)         // leading
        .vint(posting_offset)  // posting_offset
        .vint(posting_len)     // posting_len
        .build();
}

namespace {

// shared_prefix_len | suffix_len | suffix, against the previous key.
void put_key(ByteBuilder& out, const Bytes& previous, const Bytes& key) {
    // shared is the number of leading bytes the key has in common with previous. For previous
    // "abc" and key "abd" this writes 2, 1, then "d". Against an empty previous, the whole key is
    // written.
    auto mismatch = std::mismatch(previous.begin(), previous.end(), key.begin(), key.end());
    const size_t shared = static_cast<size_t>(mismatch.first - previous.begin());
    out.vint(shared).vint(key.size() - shared);
    out.bytes(Bytes(key.begin() + static_cast<ptrdiff_t>(shared), key.end()));
}

}  // namespace

// previous starts empty on each call, so a block's first key is always written whole. Each value
// follows its key unchanged.
Bytes encode_block(const std::vector<BlockEntry>& entries) {
    ByteBuilder out;
    Bytes previous;
    for (const auto& e : entries) {
        put_key(out, previous, e.key);
        out.bytes(e.value);
        previous = e.key;
    }
    return out.build();
}

Bytes bloom_section(uint32_t num_bits, uint32_t num_hashes, const std::vector<uint64_t>& words) {
    ByteBuilder b;
    b.u32(num_bits).u32(num_hashes).u32(static_cast<uint32_t>(words.size()));
    for (uint64_t w : words) b.u64(w);
    return b.build();
}

// 8+8+8+8+1+4 bytes gives the 37 bytes the header names.
Bytes encode_terms_footer(const TermsFooter& f) {
    return ByteBuilder()
        .u64(f.index_offset)  // index_offset
        .u64(f.footer_word)   // footer_word
        .u64(f.bloom_offset)  // bloom_offset
        .u64(f.dict_offset)   // dict_offset
        .u8(f.footer_byte)    // footer_byte
        .u32(f.magic)         // magic "3BTS"
        .build();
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
        // An empty block is indexed with an empty first key. Its offset is the file size before
        // its compressed bytes are appended.
        located.push_back({block.empty() ? Bytes{} : block.front().key, file.size(), compressed.size()});
        file.bytes(compressed);
    }

    // The block index begins right after the last block. The bloom and dictionary offsets stay 0,
    // which the footer's fields define as "absent", unless those sections are written below.
    TermsFooter footer{.index_offset = file.size(), .footer_word = footer_word, .footer_byte = footer_byte};
    file.u32(static_cast<uint32_t>(located.size()));  // num_blocks
    Bytes previous;
    for (const auto& b : located) {
        // The first keys in the index are prefix-compressed against each other, as keys are inside
        // a block.
        put_key(file, previous, b.first_key);
        file.vint(b.offset).vint(b.length);
        previous = b.first_key;
    }
    file.u32(static_cast<uint32_t>(sparse.size()));  // num_sparse
    // Sparse entries are written as given, each key behind a 16-bit length, with no check against
    // the blocks.
    for (const auto& [key, block_idx] : sparse) file.u16(static_cast<uint16_t>(key.size())).bytes(key).u32(block_idx);

    if (bloom) {
        footer.bloom_offset = file.size();
        file.bytes(*bloom);
    }
    if (dictionary) {
        footer.dict_offset = file.size();
        // The dictionary section carries its own 32-bit length ahead of its bytes.
        file.u32(static_cast<uint32_t>(dictionary->size())).bytes(*dictionary);
    }
    return file.bytes(encode_terms_footer(footer)).build();
}

// ---- ".post" ----

BlockPostingList posting_blocks(const std::vector<Posting>& postings, size_t block_size) {
    BlockPostingList list;
    ByteBuilder data;
    // With 40 postings and block_size 16, blocks cover [0,16), [16,32) and [32,40). Each skip
    // entry's offset is the data length before its block.
    for (size_t start = 0; start < postings.size(); start += block_size) {
        const size_t end = std::min(postings.size(), start + block_size);
        list.skip.push_back({postings[start].first, postings[end - 1].first, static_cast<uint32_t>(data.size())});
        data.vint(end - start);  // count
        for (size_t i = start; i < end; ++i) {
            // The first id whole, then deltas wrapping in 32 bits; tf.
            data.vint(i == start ? postings[i].first
                                 : static_cast<uint32_t>(postings[i].first - postings[i - 1].first));
            data.vint(postings[i].second);
        }
    }
    list.data = data.build();
    list.doc_count = static_cast<uint32_t>(postings.size());
    return list;
}

Bytes encode_posting_list(const BlockPostingList& list) {
    ByteBuilder b;
    b.u32(list.doc_count);                           // doc_count
    b.u32(static_cast<uint32_t>(list.skip.size()));  // num_blocks
    for (const auto& s : list.skip) b.u32(s.first_doc).u32(s.last_doc).u32(s.offset);
    b.u32(static_cast<uint32_t>(list.data.size()));  // data_len
    return b.bytes(list.data).build();
}

// ---- ".store" ----

std::string doc_text(uint32_t id) {
    return "{\"field_values\":[[0,{\"text\":\"document " + std::to_string(id) +
           "\"}],[1,{\"u64\":" + std::to_string(id) + "}]]}";
}

Bytes store_block(const std::vector<std::string>& docs) {
    ByteBuilder b;
    for (const std::string& doc : docs) b.u32(static_cast<uint32_t>(doc.size())).bytes(doc);
    return b.build();
}

// Concatenates the texts of documents 0 to 7, so blocks of doc_text output share content with the
// dictionary.
Bytes sample_dictionary() {
    std::string text;
    for (uint32_t i = 0; i < 8; ++i) text += doc_text(i);
    return Bytes(text.begin(), text.end());
}

Bytes encode_store_footer(const StoreFooter& f) {
    return ByteBuilder()
        .u64(f.data_end)     // data_end
        .u64(f.dict_offset)  // dict_offset
        .u32(f.num_docs)     // num_docs
        .u32(f.has_dict)     // has_dict
        .u32(f.version)      // version
        .u32(f.magic)        // magic
        .build();
}

Bytes encode_store_index(const std::vector<segment::StoreIndexEntry>& index) {
    ByteBuilder b;
    b.u32(static_cast<uint32_t>(index.size()));  // count
    for (const segment::StoreIndexEntry& e : index) {
        b.u32(e.first_doc)     // first_doc
            .u64(e.offset)     // offset
            .u32(e.length)     // length
            .u32(e.num_docs);  // num_docs
    }
    return b.build();
}

StoreFile& StoreFile::add_block(const std::vector<std::string>& docs) {
    return add_plain_block(store_block(docs), static_cast<uint32_t>(docs.size()));
}

// The entry's first_doc is the document count before this block, and its offset is the compressed
// size so far, so blocks added in order get consecutive ids and contiguous ranges. The claimed
// count is taken as given, so an entry can disagree with its content.
StoreFile& StoreFile::add_plain_block(const Bytes& plain, uint32_t docs) {
    Bytes compressed = compress(plain, dictionary ? &*dictionary : nullptr);
    index.push_back({num_docs, data_end(), static_cast<uint32_t>(compressed.size()), docs});
    blocks.push_back(std::move(compressed));
    num_docs += docs;
    return *this;
}

// Recomputed from blocks on each call, so it follows any direct edit to blocks.
uint64_t StoreFile::data_end() const {
    uint64_t end = 0;
    for (const Bytes& b : blocks) end += b.size();
    return end;
}

Bytes StoreFile::build() const {
    ByteBuilder b;
    for (const Bytes& block : blocks) b.bytes(block);
    // Without a dictionary, has_dict and dict_offset stay 0.
    StoreFooter footer{.data_end = data_end(), .num_docs = num_docs};
    if (dictionary) {
        footer.has_dict = 1;
        footer.dict_offset = b.size();
        b.u32(static_cast<uint32_t>(dictionary->size())).bytes(*dictionary);
    }
    return b.bytes(encode_store_index(index)).bytes(encode_store_footer(footer)).build();
}

// ---- whole segments ----

const char* const kBodyTagSchema = R"({"fields":[{"name":"body","field_type":"text","indexed":true,"stored":true},)"
                                   R"({"name":"tag","field_type":"u64","indexed":false,"stored":true}],)"
                                   R"("name_to_field":{"body":0,"tag":1}})";

namespace {

// These are the sizes the header states for build_segment.
constexpr size_t kMaxInlinePostings = 3;
constexpr size_t kPostingBlock = 16;
constexpr size_t kTermsBlockEntries = 8;
constexpr size_t kStoreBlockDocs = 6;

// An existing file is truncated. The stream state is checked after the write, so a failed open or
// a failed write both throw.
void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

SegmentBytes build_segment(uint64_t id, const std::vector<SegmentDoc>& docs) {
    std::map<Bytes, std::vector<Posting>> postings;
    uint64_t total_tokens = 0;
    uint32_t with_body = 0;
    for (uint32_t doc = 0; doc < docs.size(); ++doc) {
        // The inner map counts each distinct term once per document. The outer map is ordered by
        // encoded key, which keeps dictionary keys sorted.
        std::map<std::string, uint32_t> tf;
        for (const auto& t : docs[doc].body) ++tf[t];
        // Documents are visited in id order, so every posting list comes out ascending.
        for (const auto& [t, n] : tf) postings[term_key(0, t)].emplace_back(doc, n);
        total_tokens += docs[doc].body.size();
        // Counts the documents with at least one term.
        with_body += docs[doc].body.empty() ? 0 : 1;
    }

    SegmentBytes out;
    ByteBuilder post;
    TermsFile terms;
    for (const auto& [key, list] : postings) {
        // A new dictionary block starts when the last one holds kTermsBlockEntries keys: 20 terms
        // give blocks of 8, 8 and 4.
        if (terms.blocks.empty() || terms.blocks.back().size() == kTermsBlockEntries) terms.blocks.emplace_back();
        Bytes value;
        // A term in three or fewer documents is stored inline. Any other term's list is appended
        // to .post, and its value records the .post size before the append as the offset.
        if (list.size() <= kMaxInlinePostings) {
            value = inline_value(list);
        } else {
            const Bytes encoded = encode_posting_list(posting_blocks(list, kPostingBlock));
            value = external_value(0, post.size(), static_cast<uint32_t>(encoded.size()));
            post.bytes(encoded);
        }
        terms.blocks.back().push_back({key, std::move(value)});
    }
    out.terms = terms.build();
    out.post = post.build();

    StoreFile store;
    // Documents go into store blocks of six: 14 documents give blocks of 6, 6 and 2.
    for (size_t start = 0; start < docs.size(); start += kStoreBlockDocs) {
        std::vector<std::string> block;
        for (size_t i = start; i < docs.size() && i < start + kStoreBlockDocs; ++i) {
            std::string body;
            // Terms are joined with single spaces, so the stored text is the term list, not any
            // original spacing.
            for (const auto& t : docs[i].body) body += (body.empty() ? "" : " ") + t;
            block.push_back(R"({"field_values":[[0,{"text":")" + body + R"("}],[1,{"u64":)" +
                            std::to_string(docs[i].tag) + "}]]}");
        }
        store.add_block(block);
    }
    out.store = store.build();

    // clang-format off
    out.meta = ByteBuilder()
                   .u64(id).u64(0)                           // segment id, low and high halves
                   .u32(static_cast<uint32_t>(docs.size()))  // num_docs
                   .u32(1)                                   // num_field_stats
                   .u32(0).u64(total_tokens).u32(with_body)  // field 0: total_tokens, doc_count
                   .build();
    // clang-format on
    return out;
}

// %032llx pads with zeros to 32 digits, and a 64-bit id never fills the first 16. For example, id
// 255 gives 30 zeros then "ff".
std::string segment_hex(uint64_t id) {
    char hex[33];
    std::snprintf(hex, sizeof hex, "%032llx", static_cast<unsigned long long>(id));
    return hex;
}

// write_file throws at the first file it cannot write, leaving the files written before it in
// place.
void write_segment(const std::string& dir, uint64_t id, const SegmentBytes& files) {
    const std::string base = dir + "/seg_" + segment_hex(id);
    write_file(base + ".meta", files.meta);
    write_file(base + ".terms", files.terms);
    write_file(base + ".post", files.post);
    write_file(base + ".store", files.store);
}

}  // namespace quenda::testing

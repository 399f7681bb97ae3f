/*
 * Writes one segment's four files (.meta, .terms, .post, .store) from a list of documents.
 * write_segment counts each document's terms into a sorted map keyed by field 0 and term text.
 * terms_file then turns each term into a dictionary value through term_value, which either inlines
 * a short list or appends a blocked list from posting_list to a .post builder shared across all
 * terms. Dictionary and store blocks are zstd-compressed and found through an index written after
 * them, followed by a fixed footer. The .post bytes are complete only once terms_file has
 * returned.
 */
#include "segment_writer.h"

#include <zstd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <utility>

#include "support/fixtures.h"

namespace quenda::testing {
namespace {

// Block sizes are kept small so that the test segments, with a few dozen documents, still get
// several posting, dictionary and store blocks.
constexpr size_t kPostingBlock = 16;
constexpr size_t kTermsBlockEntries = 8;
constexpr size_t kStoreBlockDocs = 6;

using Postings = std::vector<std::pair<uint32_t, uint32_t>>;

// Compresses at level 1 into a buffer of the worst-case size, then shrinks it to the bytes
// actually written; a zstd error is thrown as a runtime_error.
Bytes compress(const Bytes& plain) {
    Bytes out(ZSTD_compressBound(plain.size()));
    size_t n = ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), 1);
    if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
    out.resize(n);
    return out;
}

Bytes posting_list(const Postings& postings) {
    ByteBuilder skip;
    ByteBuilder data;
    size_t blocks = 0;
    for (size_t start = 0; start < postings.size(); start += kPostingBlock, ++blocks) {
        size_t end = std::min(postings.size(), start + kPostingBlock);
        // Each skip entry holds the block's first and last doc id and the block's offset within
        // the data section. With 20 postings there are two blocks, of 16 and 4 postings.
        skip.u32(postings[start].first).u32(postings[end - 1].first).u32(static_cast<uint32_t>(data.size()));
        data.vint(end - start);
        for (size_t i = start; i < end; ++i) {
            // Doc ids are stored as deltas that restart at each block, so a block can be decoded
            // on its own. For example, docs 5, 9, 12 are written as 5, 4, 3.
            data.vint(i == start ? postings[i].first : postings[i].first - postings[i - 1].first);
            data.vint(postings[i].second);
        }
    }
    return ByteBuilder()
        .u32(static_cast<uint32_t>(postings.size()))  // doc_count
        .u32(static_cast<uint32_t>(blocks))           // num_blocks
        .bytes(skip.build())                          // skip entries
        .u32(static_cast<uint32_t>(data.size()))      // data_len
        .bytes(data.build())
        .build();
}

// The dictionary value of one term, appending its list to `post` when it
// does not fit inline.
Bytes term_value(const Postings& postings, ByteBuilder& post) {
    // Lists of up to three postings are stored inline. Their data, at most three pairs of vints,
    // always fits the one-byte length field.
    if (postings.size() <= 3) {
        ByteBuilder inline_data;
        uint32_t previous = 0;
        for (auto [doc, tf] : postings) {
            // Deltas start from 0, so the first stored delta is the doc id itself.
            inline_data.vint(doc - previous).vint(tf);
            previous = doc;
        }
        return ByteBuilder()
            .u8(0xFF)                                          // tag: inline
            .u8(static_cast<uint8_t>(postings.size()))         // doc_count
            .u8(static_cast<uint8_t>(inline_data.size()))      // data_len
            .bytes(inline_data.build())
            .build();
    }
    Bytes list = posting_list(postings);
    // The offset is taken before appending, so it points at this list's first byte in .post.
    const uint64_t offset = post.size();
    post.bytes(list);
    return ByteBuilder().u8(0x00).vint(0).vint(offset).vint(list.size()).build();  // tag: external
}

Bytes terms_file(const std::map<Bytes, Postings>& terms, ByteBuilder& post) {
    ByteBuilder file;
    ByteBuilder index;
    std::vector<std::pair<Bytes, Bytes>> entries;
    // std::map iterates in key order, so the entries are sorted and the lists are appended to
    // .post in that same order.
    for (const auto& [key, postings] : terms) entries.emplace_back(key, term_value(postings, post));
    uint32_t num_blocks = 0;
    // Groups of eight entries form one compressed block; 20 terms give blocks of 8, 8 and 4, so
    // num_blocks is 3.
    for (size_t start = 0; start < entries.size(); start += kTermsBlockEntries, ++num_blocks) {
        ByteBuilder block;
        for (size_t i = start; i < entries.size() && i < start + kTermsBlockEntries; ++i) {
            // Keys written whole: a shared prefix of 0 is always valid.
            block.vint(0).vint(entries[i].first.size()).bytes(entries[i].first).bytes(entries[i].second);
        }
        Bytes compressed = compress(block.build());
        const Bytes& first_key = entries[start].first;
        // An index entry records the block's first key, written whole, followed by the block's
        // offset and compressed length in the file.
        index.vint(0).vint(first_key.size()).bytes(first_key).vint(file.size()).vint(compressed.size());
        file.bytes(compressed);
    }
    // The index follows the last data block, so its offset is the size of the data written so far.
    const uint64_t index_offset = file.size();
    return file.u32(num_blocks)
        .bytes(index.build())
        .u32(0)              // num_sparse
        .u64(index_offset)   // footer: index_offset
        .u64(0)              // footer_word
        .u64(0)              // bloom_offset: none
        .u64(0)              // dict_offset: none
        .u8(0)               // footer_byte
        .u32(0x53544233)     // magic
        .build();
}

Bytes store_file(const std::vector<WrittenDoc>& docs) {
    ByteBuilder file;
    ByteBuilder index;
    uint32_t entries = 0;
    // Six documents go into each block; 25 documents give blocks of 6, 6, 6, 6 and 1, so entries
    // is 5.
    for (size_t start = 0; start < docs.size(); start += kStoreBlockDocs, ++entries) {
        const size_t end = std::min(docs.size(), start + kStoreBlockDocs);
        ByteBuilder block;
        for (size_t i = start; i < end; ++i) {
            std::string body;
            for (const auto& t : docs[i].body) body += (body.empty() ? "" : " ") + t;
            std::string json = R"({"field_values":[[0,{"text":")" + body + R"("}],[1,{"u64":)" +
                               std::to_string(docs[i].tag) + "}]]}";
            block.u32(static_cast<uint32_t>(json.size())).bytes(json);
        }
        Bytes compressed = compress(block.build());
        // An index entry holds the block's first doc, its offset, its compressed size and its doc
        // count.
        index.u32(static_cast<uint32_t>(start)).u64(file.size()).u32(static_cast<uint32_t>(compressed.size()));
        index.u32(static_cast<uint32_t>(end - start));
        file.bytes(compressed);
    }
    const uint64_t data_end = file.size();
    return file.u32(entries)
        .bytes(index.build())
        .u64(data_end)                              // footer: data_end
        .u64(0)                                     // dict_offset
        .u32(static_cast<uint32_t>(docs.size()))    // num_docs
        .u32(0)                                     // has_dict
        .u32(2)                                     // version
        .u32(0x53544F52)                            // magic
        .build();
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

const char* const kBodyTagSchema =
    R"({"fields":[{"name":"body","field_type":"text","indexed":true,"stored":true},)"
    R"({"name":"tag","field_type":"u64","indexed":false,"stored":true}],)"
    R"("name_to_field":{"body":0,"tag":1}})";

// The id is written as 32 zero-padded lowercase hex digits, so 3 becomes 31 zeros followed by "3".
std::string segment_name(uint32_t id) {
    char hex[33];
    std::snprintf(hex, sizeof hex, "%032x", id);
    return hex;
}

void write_segment(const std::string& dir, uint32_t id, const std::vector<WrittenDoc>& docs) {
    std::map<Bytes, Postings> terms;
    uint64_t total_tokens = 0;
    uint32_t with_body = 0;
    for (uint32_t doc = 0; doc < docs.size(); ++doc) {
        std::map<std::string, uint32_t> tf;
        for (const auto& t : docs[doc].body) ++tf[t];
        // Each term's posting is appended in ascending doc order, because documents are visited in
        // order. The key starts with u32 field number 0.
        for (const auto& [t, n] : tf) terms[ByteBuilder().u32(0).bytes(t).build()].emplace_back(doc, n);
        total_tokens += docs[doc].body.size();
        with_body += docs[doc].body.empty() ? 0 : 1;
    }
    ByteBuilder post;
    // This call must come before post.build(), since term_value fills post with the external
    // lists.
    const Bytes terms_bytes = terms_file(terms, post);
    // The .meta file holds the id, eight zero bytes, the document count, and one field's stats:
    // total tokens and the number of documents with a non-empty body.
    const Bytes meta = ByteBuilder()
                           .u64(id).u64(0)                              // id, u128
                           .u32(static_cast<uint32_t>(docs.size()))     // num_docs
                           .u32(1)                                      // num_field_stats
                           .u32(0).u64(total_tokens).u32(with_body)     // field 0
                           .build();
    const std::string base = dir + "/seg_" + segment_name(id);
    write_file(base + ".meta", meta);
    write_file(base + ".terms", terms_bytes);
    write_file(base + ".post", post.build());
    write_file(base + ".store", store_file(docs));
}

}  // namespace quenda::testing

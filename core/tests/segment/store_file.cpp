/*
 * Builds store files in memory for tests. Documents become length-prefixed blocks, and each block
 * is compressed into one Zstandard frame at level 3, optionally against a raw-content dictionary.
 * StoreFile gathers the frames and one index entry per block as blocks are added. build() then
 * lays out the blocks, the optional length-prefixed dictionary, the index and the footer, in that
 * order. The free encoders also let tests assemble damaged files by hand, and sparse_file serves
 * huge, mostly zero files without allocating them.
 */
#include "segment/store_file.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>

#include "support/fixtures.h"

namespace quenda::segment::store_fixture {

using quenda::testing::ByteBuilder;

std::string doc_text(uint32_t id) {
    return "{\"field_values\":[[0,{\"text\":\"document " + std::to_string(id) + "\"}],[1,{\"u64\":" +
           std::to_string(id) + "}]]}";
}

Bytes block_bytes(const std::vector<std::string>& docs) {
    ByteBuilder b;
    // Each document is preceded by its byte length as a u32, so a reader walks a block prefix by
    // prefix.
    for (const std::string& doc : docs) b.u32(static_cast<uint32_t>(doc.size())).bytes(doc);
    return b.build();
}

Bytes compress_block(const Bytes& plain, const Bytes* dictionary) {
    // ZSTD_compressBound gives the worst-case frame size, so one call has room for any input; the
    // buffer is shrunk to the real size afterwards.
    Bytes out(ZSTD_compressBound(plain.size()));
    ZSTD_CCtx* ctx = ZSTD_createCCtx();
    size_t n = dictionary != nullptr
                   ? ZSTD_compress_usingDict(ctx, out.data(), out.size(), plain.data(), plain.size(),
                                             dictionary->data(), dictionary->size(), 3)
                   : ZSTD_compressCCtx(ctx, out.data(), out.size(), plain.data(), plain.size(), 3);
    ZSTD_freeCCtx(ctx);
    EXPECT_FALSE(ZSTD_isError(n)) << ZSTD_getErrorName(n);
    // On a compression error the test is marked failed and an empty block is returned instead of
    // the unwritten buffer.
    out.resize(ZSTD_isError(n) ? 0 : n);
    return out;
}

Bytes sample_dictionary() {
    std::string text;
    for (uint32_t i = 0; i < 8; ++i) text += doc_text(i);
    return Bytes(text.begin(), text.end());
}

Bytes encode_footer(const Footer& f) {
    // Two u64 fields then four u32 fields: 8 + 8 + 4 * 4 = 32 bytes.
    return ByteBuilder()
        .u64(f.data_end)     // data_end
        .u64(f.dict_offset)  // dict_offset
        .u32(f.num_docs)     // num_docs
        .u32(f.has_dict)     // has_dict
        .u32(f.version)      // version
        .u32(f.magic)        // magic
        .build();
}

Bytes encode_index(const std::vector<StoreIndexEntry>& index) {
    ByteBuilder b;
    // Each entry takes 4 + 8 + 4 + 4 = 20 bytes after the 4-byte count, so two entries encode to
    // 44 bytes.
    b.u32(static_cast<uint32_t>(index.size()));  // count
    for (const StoreIndexEntry& e : index) {
        b.u32(e.first_doc)  // first_doc
            .u64(e.offset)  // offset
            .u32(e.length)  // length
            .u32(e.num_docs);  // num_docs
    }
    return b.build();
}

StoreFile& StoreFile::add_block(const std::vector<std::string>& docs) {
    const Bytes* dict = dictionary ? &*dictionary : nullptr;
    Bytes compressed = compress_block(block_bytes(docs), dict);
    // data_end() is taken before the new block is pushed, so the offset is where this block
    // starts. first_doc is the count of documents added before it.
    index.push_back({num_docs, data_end(), static_cast<uint32_t>(compressed.size()),
                     static_cast<uint32_t>(docs.size())});
    blocks.push_back(std::move(compressed));
    num_docs += static_cast<uint32_t>(docs.size());
    return *this;
}

StoreFile& StoreFile::add_plain_block(const Bytes& plain, uint32_t docs) {
    const Bytes* dict = dictionary ? &*dictionary : nullptr;
    Bytes compressed = compress_block(plain, dict);
    // The claimed count need not match what `plain` holds, so an entry can promise more documents
    // than the block contains.
    index.push_back({num_docs, data_end(), static_cast<uint32_t>(compressed.size()), docs});
    blocks.push_back(std::move(compressed));
    num_docs += docs;
    return *this;
}

uint64_t StoreFile::data_end() const {
    uint64_t end = 0;
    // This is summed afresh on each call from the block sizes alone, as if blocks were contiguous
    // from 0, whatever the index entries say.
    for (const Bytes& b : blocks) end += b.size();
    return end;
}

Bytes StoreFile::build() const {
    ByteBuilder b;
    for (const Bytes& block : blocks) b.bytes(block);
    Footer footer{.data_end = data_end(), .num_docs = num_docs};
    if (dictionary) {
        footer.has_dict = 1;
        // The dictionary starts right after the blocks, so dict_offset equals data_end. It is
        // written as a u32 length followed by its bytes.
        footer.dict_offset = b.size();
        b.u32(static_cast<uint32_t>(dictionary->size())).bytes(*dictionary);
    }
    b.bytes(encode_index(index)).bytes(encode_footer(footer));
    return b.build();
}

LazyFileHandle sparse_file(uint64_t size, std::map<uint64_t, Bytes> regions) {
    auto fn = std::make_shared<const ReadFn>([regions = std::move(regions)](ByteRange r) -> IoResult<OwnedBytes> {
        // Bytes outside every region stay zero. Each read loops over all region bytes, not over
        // the file size.
        Bytes out(r.end - r.start, 0);
        for (const auto& [offset, bytes] : regions) {
            for (size_t i = 0; i < bytes.size(); ++i) {
                uint64_t at = offset + i;
                if (at >= r.start && at < r.end) out[at - r.start] = bytes[i];
            }
        }
        return OwnedBytes::from_vec(std::move(out));
    });
    return LazyFileHandle(std::move(fn), size);
}

}  // namespace quenda::segment::store_fixture

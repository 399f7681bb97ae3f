/*
 * Opens a store file by reading its footer, then the optional dictionary, then the block index
 * that follows, and serves documents by id. A lookup finds the block through the index and checks
 * that the id lies in that block's range. It then loads the decompressed block through the shared
 * cache and slices the document's bytes out of it; get parses those bytes.
 */
#include "segment/store_reader.h"

#include <string>

#include "segment/store_block.h"
#include "segment/store_document.h"
#include "structures/compressed_blocks.h"

namespace quenda::segment {
namespace {

IoError doc_not_found() { return IoError::fixed(IoErrorKind::InvalidData, "Doc not found in index"); }

}  // namespace

AsyncStoreReader::AsyncStoreReader(LazyFileSlice data_, std::vector<StoreIndexEntry> index_,
                                   std::optional<Bytes> dictionary_, size_t cache_blocks, uint32_t num_docs_)
    : data(std::move(data_)),
      index(std::move(index_)),
      dictionary(std::move(dictionary_)),
      cache(cache_blocks),
      num_docs(num_docs_) {}

IoResult<std::shared_ptr<const AsyncStoreReader>> AsyncStoreReader::open(LazyFileHandle handle, size_t cache_blocks) {
    const uint64_t file_len = handle.file_size();
    // Without this check, the subtraction below would wrap for a file shorter than its footer.
    if (file_len < kStoreFooterBytes) return err(IoError::fixed(IoErrorKind::InvalidData, "Store too small"));
    const uint64_t footer_start = file_len - kStoreFooterBytes;
    QUENDA_TRY_ASSIGN(OwnedBytes footer_bytes, handle.read_bytes_range({footer_start, file_len}));
    QUENDA_TRY_ASSIGN(StoreFooter footer, StoreFooter::parse(footer_bytes.as_slice()));

    std::optional<Bytes> dictionary;
    // Without a dictionary, the index follows the data region directly. With one, the index starts
    // where the dictionary's bytes end.
    uint64_t index_start = footer.data_end;
    if (footer.has_dictionary()) {
        QUENDA_TRY_ASSIGN(structures::CompressionDictionary read,
                          structures::read_compression_dictionary(handle, footer.dict_offset));
        dictionary = std::move(read.bytes);
        index_start = read.end;
    }
    // An index start past the footer is refused by the read as a range that
    // starts after its end.
    QUENDA_TRY_ASSIGN(OwnedBytes index_bytes, handle.read_bytes_range({index_start, footer_start}));
    QUENDA_TRY_ASSIGN(std::vector<StoreIndexEntry> index, parse_store_index(index_bytes.as_slice()));

    LazyFileSlice data(std::move(handle), 0, footer.data_end);
    return std::make_shared<const AsyncStoreReader>(std::move(data), std::move(index), std::move(dictionary),
                                                    cache_blocks, footer.num_docs);
}

IoResult<structures::Block> AsyncStoreReader::load_block(const StoreIndexEntry& entry) const {
    // Blocks are cached under their first_doc.
    return structures::load_cached_block(*this, entry.first_doc, entry.offset, entry.length);
}

IoResult<std::optional<OwnedBytes>> AsyncStoreReader::get_document_bytes(uint32_t local_id) const {
    // An id at or past the footer's count gives an empty result, not an error.
    if (local_id >= num_docs) return std::optional<OwnedBytes>();
    // search_store_index must not be given an empty index, so this case is reported as not found.
    if (index.empty()) return err(doc_not_found());
    const StoreIndexEntry& entry = index[search_store_index(index, local_id)];
    // The block's end wraps in 32 bits.
    if (local_id < entry.first_doc || local_id >= static_cast<uint32_t>(entry.first_doc + entry.num_docs))
        return err(doc_not_found());

    QUENDA_TRY_ASSIGN(structures::Block block, load_block(entry));
    // The number of documents to skip is the id minus the block's first_doc. For example, id 105
    // in a block starting at 100 skips 5.
    QUENDA_TRY_ASSIGN(DocumentSpan doc, locate_document(*block, local_id - entry.first_doc));
    // The returned bytes hold the shared block, so they stay usable after the cache drops it.
    return std::optional<OwnedBytes>(OwnedBytes(std::move(block), doc.start, doc.start + doc.len));
}

IoResult<std::optional<dsl::Document>> AsyncStoreReader::get(uint32_t local_id) const {
    QUENDA_TRY_ASSIGN(std::optional<OwnedBytes> bytes, get_document_bytes(local_id));
    if (!bytes) return std::optional<dsl::Document>();
    QUENDA_TRY_ASSIGN(dsl::Document doc, deserialize_document(bytes->as_slice()));
    return std::optional<dsl::Document>(std::move(doc));
}

}  // namespace quenda::segment

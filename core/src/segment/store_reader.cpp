#include "segment/store_reader.h"

#include <limits>
#include <string>

#include "compression/zstd.h"
#include "directories/byte_reader.h"
#include "segment/store_block.h"
#include "segment/store_document.h"

namespace quenda::segment {
namespace {

IoError doc_not_found() { return IoError::fixed(IoErrorKind::InvalidData, "Doc not found in index"); }

// Decimal text of a 128-bit value, for ends that do not fit 64 bits.
std::string to_decimal(uint128_t value) {
    std::string out;
    do {
        out.insert(out.begin(), static_cast<char>('0' + static_cast<unsigned>(value % 10)));
        value /= 10;
    } while (value != 0);
    return out;
}

// Reads the dictionary at `dict_offset`; `index_start` is set to its end.
IoResult<Bytes> read_dictionary(const LazyFileHandle& handle, uint64_t dict_offset,
                                uint64_t& index_start) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    if (dict_offset > kMax - 4)
        return err(IoError::fixed(IoErrorKind::InvalidData, "Store dictionary range overflows"));
    QUENDA_TRY_ASSIGN(OwnedBytes len_bytes, handle.read_bytes_range({dict_offset, dict_offset + 4}));
    ByteReader len_reader(len_bytes.as_slice());
    QUENDA_TRY_ASSIGN(uint32_t dict_len, len_reader.read_u32());
    const uint64_t dict_start = dict_offset + 4;
    if (dict_len > kMax - dict_start)
        return err(IoError::fixed(IoErrorKind::InvalidData, "Store dictionary range overflows"));
    index_start = dict_start + dict_len;
    QUENDA_TRY_ASSIGN(OwnedBytes dict, handle.read_bytes_range({dict_start, index_start}));
    return dict.to_vec();
}

}  // namespace

AsyncStoreReader::AsyncStoreReader(LazyFileSlice data_, std::vector<StoreIndexEntry> index_,
                                   std::optional<Bytes> dictionary_, size_t cache_blocks,
                                   uint32_t num_docs_)
    : data(std::move(data_)),
      index(std::move(index_)),
      dictionary(std::move(dictionary_)),
      cache(cache_blocks),
      num_docs(num_docs_) {}

IoResult<std::shared_ptr<const AsyncStoreReader>> AsyncStoreReader::open(LazyFileHandle handle,
                                                                         size_t cache_blocks) {
    const uint64_t file_len = handle.file_size();
    if (file_len < kStoreFooterBytes) return err(IoError::fixed(IoErrorKind::InvalidData, "Store too small"));
    const uint64_t footer_start = file_len - kStoreFooterBytes;
    QUENDA_TRY_ASSIGN(OwnedBytes footer_bytes, handle.read_bytes_range({footer_start, file_len}));
    QUENDA_TRY_ASSIGN(StoreFooter footer, StoreFooter::parse(footer_bytes.as_slice()));

    std::optional<Bytes> dictionary;
    uint64_t index_start = footer.data_end;
    if (footer.has_dictionary()) {
        QUENDA_TRY_ASSIGN(dictionary, read_dictionary(handle, footer.dict_offset, index_start));
    }
    if (index_start > footer_start) {
        return err(IoError::owned(IoErrorKind::InvalidData,
                                  "Store index starts at " + std::to_string(index_start) +
                                      ", past the footer at " + std::to_string(footer_start)));
    }
    QUENDA_TRY_ASSIGN(OwnedBytes index_bytes, handle.read_bytes_range({index_start, footer_start}));
    QUENDA_TRY_ASSIGN(std::vector<StoreIndexEntry> index, parse_store_index(index_bytes.as_slice()));

    LazyFileSlice data(std::move(handle), 0, footer.data_end);
    return std::make_shared<const AsyncStoreReader>(std::move(data), std::move(index), std::move(dictionary),
                                                    cache_blocks, footer.num_docs);
}

IoResult<structures::Block> AsyncStoreReader::load_block(const StoreIndexEntry& entry) const {
    if (structures::Block cached = cache.get(entry.first_doc)) return cached;

    // The true end of a block near the top of the 64-bit range does not fit
    // in 64 bits; such a block lies past the data region all the same.
    const uint128_t end = static_cast<uint128_t>(entry.offset) + entry.length;
    if (end > std::numeric_limits<uint64_t>::max()) {
        return err(IoError::owned(IoErrorKind::InvalidInput,
                                  "Range " + std::to_string(entry.offset) + ".." + to_decimal(end) +
                                      " out of bounds (slice len: " + std::to_string(data.len()) + ")"));
    }
    QUENDA_TRY_ASSIGN(OwnedBytes compressed,
                      data.read_bytes_range({entry.offset, static_cast<uint64_t>(end)}));
    QUENDA_TRY_ASSIGN(Bytes plain, dictionary ? compression::decompress_with_dict(compressed.as_slice(), *dictionary)
                                              : compression::decompress(compressed.as_slice()));
    auto block = std::make_shared<const Bytes>(std::move(plain));
    cache.insert(entry.first_doc, block);
    return block;
}

IoResult<std::optional<OwnedBytes>> AsyncStoreReader::get_document_bytes(uint32_t local_id) const {
    if (local_id >= num_docs) return std::optional<OwnedBytes>();
    if (index.empty()) return err(doc_not_found());
    const StoreIndexEntry& entry = index[search_store_index(index, local_id)];
    // The block's end wraps in 32 bits.
    if (local_id < entry.first_doc || local_id >= static_cast<uint32_t>(entry.first_doc + entry.num_docs))
        return err(doc_not_found());

    QUENDA_TRY_ASSIGN(structures::Block block, load_block(entry));
    QUENDA_TRY_ASSIGN(DocumentSpan doc, locate_document(*block, local_id - entry.first_doc));
    return std::optional<OwnedBytes>(OwnedBytes(std::move(block), doc.start, doc.start + doc.len));
}

IoResult<std::optional<dsl::Document>> AsyncStoreReader::get(uint32_t local_id) const {
    QUENDA_TRY_ASSIGN(std::optional<OwnedBytes> bytes, get_document_bytes(local_id));
    if (!bytes) return std::optional<dsl::Document>();
    QUENDA_TRY_ASSIGN(dsl::Document doc, deserialize_document(bytes->as_slice()));
    return std::optional<dsl::Document>(std::move(doc));
}

}  // namespace quenda::segment

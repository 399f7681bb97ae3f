/*
 * Opens a segment's files from a directory into a shared reader and answers its posting and
 * document lookups. The term dictionary and store get block caches of `cache_blocks` over lazy
 * handles, while the posting file stays a plain lazy handle; get_postings drives a TermLookup
 * through at most one dictionary block load and one posting range read.
 */
#include "segment/segment_reader.h"

namespace quenda::segment {

EngineResult<std::shared_ptr<const AsyncSegmentReader>> AsyncSegmentReader::open(
    const Directory& directory, SegmentId segment_id, std::shared_ptr<const dsl::Schema> schema, uint32_t doc_id_offset,
    size_t cache_blocks) {
    SegmentFiles files(segment_id);

    QUENDA_TRY_ASSIGN(OwnedFileSlice meta_file, directory.open_read(files.meta));
    QUENDA_TRY_ASSIGN(SegmentMeta meta, SegmentMeta::deserialize(meta_file.read_all().as_slice()));

    QUENDA_TRY_ASSIGN(LazyFileHandle terms_file, directory.open_lazy(files.terms));
    QUENDA_TRY_ASSIGN(auto term_dict,
                      structures::sstable::AsyncSSTableReader::open(std::move(terms_file), cache_blocks));

    QUENDA_TRY_ASSIGN(LazyFileHandle postings, directory.open_lazy(files.post));

    QUENDA_TRY_ASSIGN(LazyFileHandle store_file, directory.open_lazy(files.store));
    QUENDA_TRY_ASSIGN(auto store, AsyncStoreReader::open(std::move(store_file), cache_blocks));

    return std::make_shared<const AsyncSegmentReader>(std::move(meta), std::move(term_dict), std::move(postings),
                                                      std::move(store), std::move(schema), doc_id_offset);
}

PostingsAnswer AsyncSegmentReader::get_postings(dsl::Field field, std::span<const uint8_t> term) const {
    TermLookup lookup(*term_dict, postings.file_size(), field, term);
    // A block wait is met by loading that dictionary block, which may in turn leave the lookup
    // waiting for a postings range; a lookup answered from the dictionary alone makes neither
    // read.
    if (lookup.waits() == TermLookup::Waits::kBlock) lookup.take_block(term_dict->load_term_block(lookup.block()));
    if (lookup.waits() == TermLookup::Waits::kPostings)
        return TermLookup::finish(postings.read_bytes_range(lookup.postings_range()));
    return lookup.answer();
}

EngineResult<std::optional<dsl::Document>> AsyncSegmentReader::doc(uint32_t local_id) const {
    // A store failure is passed up as the result's error; an empty optional is returned as it
    // came.
    QUENDA_TRY_ASSIGN(std::optional<dsl::Document> document, store->get(local_id));
    return document;
}

}  // namespace quenda::segment

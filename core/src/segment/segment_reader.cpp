#include "segment/segment_reader.h"

#include <vector>

#include "log/log.h"

namespace quenda::segment {
namespace {

constexpr const char* kLogTarget = "quenda_core::segment::reader";

}  // namespace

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

void write_term_key(dsl::Field field, std::span<const uint8_t> term, std::span<uint8_t> key) {
    for (size_t i = 0; i < 4; ++i) key[i] = static_cast<uint8_t>(field >> (8 * i));
    std::copy(term.begin(), term.end(), key.begin() + 4);
}

Bytes term_key(dsl::Field field, std::span<const uint8_t> term) {
    Bytes key(4 + term.size());
    write_term_key(field, term, key);
    return key;
}

EngineResult<std::optional<structures::posting::BlockPostingList>> AsyncSegmentReader::get_postings(
    dsl::Field field, std::span<const uint8_t> term) const {
    QUENDA_DEBUG(kLogTarget, "SegmentReader::get_postings field=%u term_len=%zu", field, term.size());
    const Bytes key = term_key(field, term);
    QUENDA_TRY_ASSIGN(std::optional<structures::sstable::TermInfo> info, term_dict->get(key));
    if (!info) {
        QUENDA_DEBUG(kLogTarget, "SegmentReader::get_postings term not found");
        return std::optional<structures::posting::BlockPostingList>{};
    }
    QUENDA_DEBUG(kLogTarget, "SegmentReader::get_postings found term_info");
    QUENDA_TRY_ASSIGN(PostingsAt at, postings_at(*info));
    if (auto* range = std::get_if<WideRange>(&at)) {
        QUENDA_TRY_ASSIGN(auto list, parse_postings(postings.read_bytes_range(*range)));
        return std::optional(std::move(list));
    }
    return std::optional(std::get<structures::posting::BlockPostingList>(std::move(at)));
}

EngineResult<AsyncSegmentReader::PostingsAt> AsyncSegmentReader::postings_at(
    const structures::sstable::TermInfo& info) const {
    if (auto inline_postings = info.decode_inline()) {
        const auto& [docs, tfs] = *inline_postings;
        std::vector<std::pair<uint32_t, uint32_t>> pairs(docs.size());
        for (size_t i = 0; i < docs.size(); ++i) pairs[i] = {docs[i], tfs[i]};
        return PostingsAt(structures::posting::BlockPostingList::from_posting_list(pairs));
    }
    // An Inline value whose postings did not decode.
    const auto* external = info.external();
    if (external == nullptr) return err(Error::index_corruption("TermInfo has neither inline nor external data"));

    // Compared without wrapping: offset + len may exceed 64 bits.
    uint64_t size = postings.file_size();
    if (external->posting_offset > size || external->posting_len > size - external->posting_offset)
        return err(Error::index_corruption("Posting offset out of bounds"));
    return PostingsAt(WideRange::at(external->posting_offset, external->posting_len));
}

EngineResult<structures::posting::BlockPostingList> AsyncSegmentReader::parse_postings(IoResult<OwnedBytes> read) {
    QUENDA_TRY_ASSIGN(OwnedBytes bytes, std::move(read));
    ByteReader reader(bytes.as_slice());
    QUENDA_TRY_ASSIGN(structures::posting::BlockPostingList list,
                      structures::posting::BlockPostingList::deserialize(reader));
    return list;
}

EngineResult<std::optional<dsl::Document>> AsyncSegmentReader::doc(uint32_t local_id) const {
    QUENDA_TRY_ASSIGN(std::optional<dsl::Document> document, store->get(local_id));
    return document;
}

}  // namespace quenda::segment

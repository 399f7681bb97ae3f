// AsyncSegmentReader: read access to one immutable segment — its metadata,
// term dictionary, posting file and document store. Immutable once opened and
// shared by every search and fetch that took it; only the block caches inside
// its term dictionary and store change, each under its own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "directories/directory.h"
#include "dsl/document.h"
#include "dsl/schema.h"
#include "error/error.h"
#include "segment/segment_id.h"
#include "segment/segment_meta.h"
#include "segment/store_reader.h"
#include "segment/term_lookup.h"
#include "structures/block_posting_list.h"
#include "structures/term_dictionary.h"

namespace quenda::segment {

class AsyncSegmentReader {
public:
    SegmentMeta meta;
    std::shared_ptr<const structures::sstable::AsyncSSTableReader> term_dict;
    LazyFileHandle postings;
    std::shared_ptr<const AsyncStoreReader> store;
    std::shared_ptr<const dsl::Schema> schema;
    uint32_t doc_id_offset;

    // Opens ".meta" (read whole), ".terms", ".post" and ".store" (lazily), in
    // that order; the first failure ends the open as an IoError.
    static EngineResult<std::shared_ptr<const AsyncSegmentReader>> open(const Directory& directory,
                                                                        SegmentId segment_id,
                                                                        std::shared_ptr<const dsl::Schema> schema,
                                                                        uint32_t doc_id_offset, size_t cache_blocks);

    // The posting list of `term` in `field`, inline in the dictionary or read
    // from ".post"; empty when the segment lacks the term. The steps of the
    // lookup are TermLookup's (term_lookup.h), each read made when it waits
    // for it.
    PostingsAnswer get_postings(dsl::Field field, std::span<const uint8_t> term) const;

    // The stored document with this segment-local id; empty when the store
    // does not cover it.
    EngineResult<std::optional<dsl::Document>> doc(uint32_t local_id) const;

    AsyncSegmentReader(SegmentMeta meta_, std::shared_ptr<const structures::sstable::AsyncSSTableReader> term_dict_,
                       LazyFileHandle postings_, std::shared_ptr<const AsyncStoreReader> store_,
                       std::shared_ptr<const dsl::Schema> schema_, uint32_t doc_id_offset_)
        : meta(std::move(meta_)),
          term_dict(std::move(term_dict_)),
          postings(std::move(postings_)),
          store(std::move(store_)),
          schema(std::move(schema_)),
          doc_id_offset(doc_id_offset_) {}
};

}  // namespace quenda::segment

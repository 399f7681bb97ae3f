// Index: an opened index directory — its schema, the ordered list of segment
// readers with their global document-id offsets, and the objects built once at
// opening. Only the segment list changes, swapped whole by reload() under an
// exclusive lock; readers take snapshots under the shared lock and keep their
// readers alive whatever a reload does meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "directories/directory.h"
#include "dsl/document.h"
#include "dsl/schema.h"
#include "error/error.h"
#include "index/index_config.h"
#include "locks/mutex.h"
#include "locks/thread_annotations.h"
#include "runtime/idle_pool.h"
#include "segment/segment_reader.h"
#include "tokenizer/tokenizer_registry.h"

namespace quenda::index {

using SegmentReaders = std::vector<std::shared_ptr<const segment::AsyncSegmentReader>>;

class Index {
public:
    // Reads "schema.json" and the segment list, builds the worker pool, the
    // default search fields and the tokenizer registry. All or nothing.
    static EngineResult<std::shared_ptr<Index>> open(std::shared_ptr<const Directory> directory, IndexConfig config);

    // Opens one reader per id of "segments.json", in order, each with the
    // wrapping sum of the earlier readers' document counts as its offset.
    // An absent file or an empty list gives no segments.
    static EngineResult<SegmentReaders> load_segments(const Directory& directory,
                                                      const std::shared_ptr<const dsl::Schema>& schema,
                                                      const IndexConfig& config);

    // A snapshot of the segment list.
    SegmentReaders segment_readers() const EXCLUDES(segments_mutex_);

    // Wrapping sum of the segments' document counts.
    uint32_t num_docs() const EXCLUDES(segments_mutex_);

    // Loads the list again outside the lock and swaps it in; on failure the
    // old list stays.
    EngineResult<void> reload() EXCLUDES(segments_mutex_);

    // The stored document with this global id; empty when no segment holds it.
    EngineResult<std::optional<dsl::Document>> doc(uint32_t doc_id) const EXCLUDES(segments_mutex_);

    const std::shared_ptr<const dsl::Schema>& schema() const noexcept { return schema_; }
    const std::vector<dsl::Field>& default_fields() const noexcept { return default_fields_; }
    const IndexConfig& config() const noexcept { return config_; }
    const tokenizer::TokenizerRegistry& tokenizers() const noexcept { return *tokenizers_; }

private:
    // The list is in place before any other thread can see the index.
    explicit Index(SegmentReaders segments) : segments_(std::move(segments)) {}

    std::shared_ptr<const Directory> directory_;
    std::shared_ptr<const dsl::Schema> schema_;
    mutable SharedMutex segments_mutex_;
    SegmentReaders segments_ GUARDED_BY(segments_mutex_);
    std::vector<dsl::Field> default_fields_;
    std::shared_ptr<tokenizer::TokenizerRegistry> tokenizers_;
    std::shared_ptr<runtime::IdlePool> thread_pool_;
    IndexConfig config_;
};

// The default search fields: the schema's own list when not empty, else every
// indexed text field in schema order.
std::vector<dsl::Field> default_search_fields(const dsl::Schema& schema);

}  // namespace quenda::index

#include "index/index.h"

#include <string>
#include <utility>

#include "dsl/segment_list.h"
#include "index/segment_files_ahead.h"
#include "segment/segment_id.h"

namespace quenda::index {
namespace {

constexpr const char* kSchemaFile = "schema.json";
constexpr const char* kSegmentsFile = "segments.json";

EngineResult<OwnedBytes> read_whole(const Directory& directory, const char* name) {
    QUENDA_TRY_ASSIGN(OwnedFileSlice file, directory.open_read(name));
    return file.read_all();
}

}  // namespace

std::vector<dsl::Field> default_search_fields(const dsl::Schema& schema) {
    if (!schema.default_fields.empty()) return schema.default_fields;
    std::vector<dsl::Field> fields;
    for (size_t i = 0; i < schema.fields.size(); ++i) {
        const auto& entry = schema.fields[i];
        if (entry.indexed && entry.field_type == dsl::FieldType::Text) fields.push_back(static_cast<dsl::Field>(i));
    }
    return fields;
}

EngineResult<std::shared_ptr<Index>> Index::open(std::shared_ptr<const Directory> directory, IndexConfig config) {
    // The worker pool's threads start in the background while the files are
    // read; whether they all started is taken where the pool is built, after
    // the segments, so a failure to read them is still the one reported
    // first. A failed open drops the pool, which stops its threads.
    std::unique_ptr<runtime::IdlePool> pool = runtime::IdlePool::start(config.num_threads);

    QUENDA_TRY_ASSIGN(OwnedBytes schema_bytes, read_whole(*directory, kSchemaFile));
    auto parsed = dsl::Schema::from_json(schema_bytes.as_slice());
    if (!parsed) return err(Error::serialization(std::move(parsed).error().message));
    auto schema = std::make_shared<const dsl::Schema>(std::move(parsed).value());

    QUENDA_TRY_ASSIGN(SegmentReaders segments, load_segments(*directory, schema, config));

    if (auto started = pool->join(); !started)
        return err(IoError::owned(IoErrorKind::Other, std::move(started).error()));

    std::shared_ptr<Index> index(new Index(std::move(segments)));
    index->directory_ = std::move(directory);
    index->schema_ = schema;
    index->default_fields_ = default_search_fields(*schema);
    index->tokenizers_ = std::make_shared<tokenizer::TokenizerRegistry>();
    index->thread_pool_ = std::move(pool);
    index->config_ = config;
    return index;
}

EngineResult<SegmentReaders> Index::load_segments(const Directory& directory,
                                                  const std::shared_ptr<const dsl::Schema>& schema,
                                                  const IndexConfig& config) {
    QUENDA_TRY_ASSIGN(bool present, directory.exists(kSegmentsFile));
    if (!present) return SegmentReaders{};
    QUENDA_TRY_ASSIGN(OwnedBytes bytes, read_whole(directory, kSegmentsFile));
    auto texts = dsl::read_segment_list(bytes.as_slice());
    if (!texts) return err(Error::serialization(std::move(texts).error().message));
    std::vector<std::optional<segment::SegmentId>> ids;
    ids.reserve(texts->size());
    for (const std::string& text : *texts) ids.push_back(segment::SegmentId::from_hex(text));

    // The files of the segment being opened and of up to
    // SegmentFilesAhead::kAhead after it are read ahead, side by side on the
    // blocking threads there are, while this thread parses; what is held for
    // the segments after it stays within the read-ahead allowance, and what
    // an open asks for beyond that is handed over one call at a time. A
    // blocking thread spins for the next task only after one this thread was
    // waiting for (a read of the segment it opens not yet done, or a call of
    // the open's own), and then only if no other spins and spinning pays
    // (BlockingPool); after a read made ahead and not waited for, it sleeps:
    // the next hand-off comes only after this thread's parsing. No burst is
    // held: it would keep more threads spinning through that parsing, for
    // hand-offs that do not come in waves.
    SegmentFilesAhead files(directory, ids);
    SegmentReaders readers;
    uint32_t offset = 0;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (!ids[i]) return err(Error::index_corruption("Invalid segment ID: " + (*texts)[i]));
        files.opening(i);
        QUENDA_TRY_ASSIGN(auto reader,
                          segment::AsyncSegmentReader::open(files, *ids[i], schema, offset, config.cache_blocks));
        offset += reader->meta.num_docs;  // 32-bit global ids wrap
        readers.push_back(std::move(reader));
    }
    return readers;
}

SegmentReaders Index::segment_readers() const {
    ReaderLock lock(segments_mutex_);
    return segments_;
}

uint32_t Index::num_docs() const {
    ReaderLock lock(segments_mutex_);
    uint32_t total = 0;
    for (const auto& reader : segments_) total += reader->meta.num_docs;
    return total;
}

EngineResult<void> Index::reload() {
    QUENDA_TRY_ASSIGN(SegmentReaders fresh, load_segments(*directory_, schema_, config_));
    SegmentReaders old;  // dropped once the lock is given back
    WriterLock lock(segments_mutex_);
    // Assigned, not swapped: clang's analysis checks an assignment as a
    // write, a call such as swap() only as a read.
    old = std::move(segments_);
    segments_ = std::move(fresh);
    return {};
}

EngineResult<std::optional<dsl::Document>> Index::doc(uint32_t doc_id) const {
    SegmentReaders readers = segment_readers();
    uint32_t sum = 0;
    for (const auto& reader : readers) {
        uint32_t end = sum + reader->meta.num_docs;
        if (doc_id < end) return reader->doc(doc_id - sum);
        sum = end;
    }
    return std::optional<dsl::Document>{};
}

}  // namespace quenda::index

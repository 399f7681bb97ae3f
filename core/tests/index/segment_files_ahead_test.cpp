#include "index/segment_files_ahead.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "directories/fs_directory.h"
#include "dsl/schema.h"
#include "index/index.h"
#include "segment/segment_id.h"
#include "segment/segment_reader.h"
#include "structures/sstable_index.h"
#include "support/fixtures.h"
#include "support/segment_builder.h"

namespace quenda::index {
namespace {

using quenda::testing::TempDir;

constexpr uint64_t kSegments = 7;

std::shared_ptr<const dsl::Schema> body_tag_schema() {
    const std::string_view text = quenda::testing::kBodyTagSchema;
    auto parsed = dsl::Schema::from_json({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    EXPECT_TRUE(parsed.has_value());
    return std::make_shared<const dsl::Schema>(std::move(parsed).value());
}

// Segments 1 to kSegments; segment i holds i + 1 documents. `edit` may
// change a segment's bytes before they are written.
void write_segments(const TempDir& dir,
                    const std::function<void(uint64_t, quenda::testing::SegmentBytes&)>& edit = {}) {
    std::string list = "[";
    for (uint64_t id = 1; id <= kSegments; ++id) {
        std::vector<quenda::testing::SegmentDoc> docs;
        for (uint64_t d = 0; d <= id; ++d) docs.push_back({{"word", "w" + std::to_string(d)}, d});
        auto files = quenda::testing::build_segment(id, docs);
        if (edit) edit(id, files);
        quenda::testing::write_segment(dir.path(), id, files);
        list += (id > 1 ? ",\"" : "\"") + quenda::testing::segment_hex(id) + "\"";
    }
    dir.write("segments.json", list + "]");
}

void put_u64(Bytes& bytes, size_t at, uint64_t value) {
    for (size_t i = 0; i < 8; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Gives a ".terms" file a bloom section that lets every key through, put
// before the footer (the index region ignores bytes after its entries).
void add_bloom(Bytes& terms) {
    const size_t footer = terms.size() - structures::sstable::kFooterSize;
    const Bytes bloom = quenda::testing::bloom_section(64, 1, {~uint64_t{0}});
    terms.insert(terms.begin() + static_cast<ptrdiff_t>(footer), bloom.begin(), bloom.end());
    put_u64(terms, footer + bloom.size() + 16, footer);  // the footer's bloom_offset
}

void add_blooms(uint64_t, quenda::testing::SegmentBytes& files) { add_bloom(files.terms); }

std::string file_of(uint64_t id, const char* extension) {
    return "seg_" + quenda::testing::segment_hex(id) + extension;
}

// What a load gave: each reader's document count and offset, or the error.
std::string outcome(const EngineResult<SegmentReaders>& loaded) {
    if (!loaded) return "error: " + loaded.error().display();
    std::string out;
    for (const auto& reader : *loaded)
        out += std::to_string(reader->meta.num_docs) + "@" + std::to_string(reader->doc_id_offset) + " ";
    return out;
}

// The load made call by call, each segment opened on the directory itself.
std::string plain_outcome(const Directory& directory, const std::vector<std::string>& ids,
                          const std::shared_ptr<const dsl::Schema>& schema) {
    SegmentReaders readers;
    uint32_t offset = 0;
    for (const std::string& text : ids) {
        auto id = segment::SegmentId::from_hex(text);
        if (!id) return "error: " + Error::index_corruption("Invalid segment ID: " + text).display();
        auto reader = segment::AsyncSegmentReader::open(directory, *id, schema, offset, 256);
        if (!reader) return "error: " + reader.error().display();
        offset += (*reader)->meta.num_docs;
        readers.push_back(std::move(*reader));
    }
    return outcome(readers);
}

// Counts the calls made on a directory, by name.
class CountingDirectory final : public Directory {
public:
    explicit CountingDirectory(const Directory& inner) : inner_(inner) {}

    IoResult<bool> exists(std::string_view path) const override { return inner_.exists(path); }
    IoResult<OwnedFileSlice> open_read(std::string_view path) const override {
        count(path);
        return inner_.open_read(path);
    }
    // The handle counts its reads under "read " + the file's name.
    IoResult<LazyFileHandle> open_lazy(std::string_view path) const override {
        count(path);
        QUENDA_TRY_ASSIGN(LazyFileHandle inner, inner_.open_lazy(path));
        auto read = std::make_shared<const ReadFn>([this, inner, name = "read " + std::string(path)](ByteRange range) {
            count(name);
            return inner.read_bytes_range(range);  // on a blocking thread already: made there
        });
        return LazyFileHandle(std::move(read), inner.file_size());
    }
    std::map<std::string, int, std::less<>> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void count(std::string_view path) const {
        std::lock_guard lock(mutex_);  // calls made ahead run on blocking threads
        ++calls_[std::string(path)];
    }

    const Directory& inner_;
    mutable std::mutex mutex_;
    mutable std::map<std::string, int, std::less<>> calls_;
};

// Every call and read made ahead is taken: the load makes each as often as
// the plain one does.
TEST(SegmentFilesAhead, EachCallMadeAheadIsTaken) {
    TempDir dir;
    write_segments(dir, add_blooms);
    FsDirectory fs(dir.path());
    CountingDirectory counting(fs), plain_counting(fs);
    const auto schema = body_tag_schema();
    auto loaded = Index::load_segments(counting, schema, IndexConfig::default_config());
    EXPECT_EQ(outcome(loaded), "2@0 3@2 4@5 5@9 6@14 7@20 8@27 ");
    std::vector<std::string> ids;
    for (uint64_t id = 1; id <= kSegments; ++id) ids.push_back(quenda::testing::segment_hex(id));
    EXPECT_EQ(plain_outcome(plain_counting, ids, schema), outcome(loaded));
    const auto calls = counting.calls();
    for (const auto& [name, count] : plain_counting.calls()) {
        auto found = calls.find(name);
        EXPECT_EQ(found == calls.end() ? 0 : found->second, count) << name;
    }
    EXPECT_EQ(calls.size(), plain_counting.calls().size() + 1);  // and the list itself
    EXPECT_EQ(calls.at("segments.json"), 1);
    for (uint64_t id = 1; id <= kSegments; ++id) {
        for (const char* extension : {".meta", ".terms", ".post", ".store"}) {
            auto found = calls.find(file_of(id, extension));
            ASSERT_NE(found, calls.end()) << file_of(id, extension);
            EXPECT_EQ(found->second, 1) << file_of(id, extension);
        }
    }
}

// Whatever is missing or damaged, and wherever in the list, the load gives
// the answer and the error of the calls made one by one.
TEST(SegmentFilesAhead, DamageGivesThePlainLoadsError) {
    struct Case {
        const char* what;
        uint64_t segment;
        const char* extension;
        std::optional<std::string> contents;  // none: the file is removed
    };
    const Case cases[] = {
        {"first meta missing", 1, ".meta", std::nullopt},
        {"meta missing ahead", 3, ".meta", std::nullopt},
        {"last meta missing", kSegments, ".meta", std::nullopt},
        {"terms missing", 2, ".terms", std::nullopt},
        {"post missing", 4, ".post", std::nullopt},
        {"store missing", 6, ".store", std::nullopt},
        {"meta not metadata", 2, ".meta", std::string("not metadata")},
        {"terms too small", 5, ".terms", std::string("tiny")},
        {"store too small", 3, ".store", std::string("x")},
        {"meta a directory", 4, ".meta", std::string()},
        {"terms footer not a footer", 3, ".terms", std::string(64, 'z')},
        {"store footer not a footer", 5, ".store", std::string(40, 'q')},
    };
    const auto schema = body_tag_schema();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_segments(dir);
        dir.remove(file_of(c.segment, c.extension));
        if (c.contents && c.contents->empty()) {
            ASSERT_EQ(::mkdir(dir.file(file_of(c.segment, c.extension)).c_str(), 0700), 0);
        } else if (c.contents) {
            dir.write(file_of(c.segment, c.extension), *c.contents);
        }
        FsDirectory fs(dir.path());
        std::vector<std::string> ids;
        for (uint64_t id = 1; id <= kSegments; ++id) ids.push_back(quenda::testing::segment_hex(id));
        const std::string plain = plain_outcome(fs, ids, schema);
        EXPECT_EQ(plain.rfind("error: ", 0), 0u) << plain;
        EXPECT_EQ(outcome(Index::load_segments(fs, schema, IndexConfig::default_config())), plain);
    }
}

// Footers that name regions wrongly: the reads made ahead from them are not
// taken, and the open fails as it does on its own.
TEST(SegmentFilesAhead, FootersNamingBadRegionsGiveThePlainLoadsError) {
    struct Case {
        const char* what;
        uint64_t segment;
        std::function<void(quenda::testing::SegmentBytes&)> edit;
        bool fails = true;
    };
    auto terms_footer = [](const Bytes& terms) { return terms.size() - structures::sstable::kFooterSize; };
    const Case cases[] = {
        {"index region past the footer", 2,
         [&](auto& files) { put_u64(files.terms, terms_footer(files.terms), terms_footer(files.terms) + 1); }},
        {"bloom section past the end", 3,
         [&](auto& files) { put_u64(files.terms, terms_footer(files.terms) + 16, files.terms.size() - 4); }},
        {"bloom section longer than the file", 4,
         [&](auto& files) {
             const size_t bloom = terms_footer(files.terms);
             add_bloom(files.terms);
             for (size_t i = 8; i < 12; ++i) files.terms[bloom + i] = 0xff;  // its word count
         }},
        {"bloom section running into the footer (read, not refused)", 6,
         [&](auto& files) {
             const size_t bloom = terms_footer(files.terms);
             add_bloom(files.terms);
             files.terms[bloom + 8] = 2;  // two words, the footer's first bytes read as the second
         },
         false},
        {"store index past the footer", 5,
         [](auto& files) { put_u64(files.store, files.store.size() - 32, files.store.size()); }},
    };
    const auto schema = body_tag_schema();
    std::vector<std::string> ids;
    for (uint64_t id = 1; id <= kSegments; ++id) ids.push_back(quenda::testing::segment_hex(id));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_segments(dir, [&](uint64_t id, auto& files) {
            if (id == c.segment) c.edit(files);
        });
        FsDirectory fs(dir.path());
        const std::string plain = plain_outcome(fs, ids, schema);
        EXPECT_EQ(plain.rfind("error: ", 0) == 0, c.fails) << plain;
        EXPECT_EQ(outcome(Index::load_segments(fs, schema, IndexConfig::default_config())), plain);
    }
}

TEST(SegmentFilesAhead, AnInvalidIdEndsTheLoadWhereItStands) {
    TempDir dir;
    write_segments(dir);
    const std::vector<std::string> lists[] = {
        {quenda::testing::segment_hex(1), "zz", quenda::testing::segment_hex(2)},
        {"zz", quenda::testing::segment_hex(1)},
        {quenda::testing::segment_hex(1), quenda::testing::segment_hex(9), "zz"},
    };
    const auto schema = body_tag_schema();
    FsDirectory fs(dir.path());
    for (const auto& ids : lists) {
        std::string list = "[";
        for (const auto& id : ids) list += (list.size() > 1 ? ",\"" : "\"") + id + "\"";
        SCOPED_TRACE(list);
        dir.write("segments.json", list + "]");
        EXPECT_EQ(outcome(Index::load_segments(fs, schema, IndexConfig::default_config())),
                  plain_outcome(fs, ids, schema));
    }
}

// Results made ahead go to the segment being opened, to the call of the same
// name and kind, once.
TEST(SegmentFilesAhead, ServesEachResultOnceToItsOwnCall) {
    TempDir dir;
    write_segments(dir);
    FsDirectory fs(dir.path());
    CountingDirectory counting(fs);
    std::vector<std::optional<segment::SegmentId>> ids;
    for (uint64_t id = 1; id <= kSegments; ++id) ids.push_back(segment::SegmentId{id});
    SegmentFilesAhead ahead(counting, ids);
    ahead.opening(0);
    ASSERT_TRUE(ahead.open_read(file_of(1, ".meta")).has_value());
    EXPECT_EQ(counting.calls().at(file_of(1, ".meta")), 1);
    ASSERT_TRUE(ahead.open_read(file_of(1, ".meta")).has_value());
    EXPECT_EQ(counting.calls().at(file_of(1, ".meta")), 2);
    ahead.opening(1);
    ASSERT_TRUE(ahead.open_lazy(file_of(2, ".post")).has_value());
    EXPECT_EQ(counting.calls().at(file_of(2, ".post")), 1);
    ASSERT_TRUE(ahead.open_lazy(file_of(2, ".meta")).has_value());
    EXPECT_EQ(counting.calls().at(file_of(2, ".meta")), 2);
    // Segment 1's are gone once segment 2 is opened.
    ASSERT_TRUE(ahead.open_lazy(file_of(1, ".terms")).has_value());
    EXPECT_EQ(counting.calls().at(file_of(1, ".terms")), 2);
}

}  // namespace
}  // namespace quenda::index

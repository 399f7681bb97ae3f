#include "index/segment_files_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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

std::vector<std::string> all_ids() {
    std::vector<std::string> ids;
    for (uint64_t id = 1; id <= kSegments; ++id) ids.push_back(quenda::testing::segment_hex(id));
    return ids;
}

// Told, in a load made by ahead_outcome, of the segment about to be opened
// and of it once SegmentFilesAhead has made ready for it.
struct LoadHooks {
    std::function<void(size_t)> opening;
    std::function<void(size_t)> ready;
};

// The load as Index::load_segments makes it, with an allowance of `ahead_bytes`.
std::string ahead_outcome(const Directory& directory, const std::vector<std::string>& texts,
                          const std::shared_ptr<const dsl::Schema>& schema, uint64_t ahead_bytes,
                          const LoadHooks& hooks = {}) {
    std::vector<std::optional<segment::SegmentId>> ids;
    for (const std::string& text : texts) ids.push_back(segment::SegmentId::from_hex(text));
    SegmentFilesAhead files(directory, ids, ahead_bytes);
    SegmentReaders readers;
    uint32_t offset = 0;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (!ids[i]) return "error: " + Error::index_corruption("Invalid segment ID: " + texts[i]).display();
        if (hooks.opening) hooks.opening(i);
        files.opening(i);
        if (hooks.ready) hooks.ready(i);
        auto reader = segment::AsyncSegmentReader::open(files, *ids[i], schema, offset, 256);
        if (!reader) return "error: " + reader.error().display();
        offset += (*reader)->meta.num_docs;
        readers.push_back(std::move(*reader));
    }
    return outcome(readers);
}

// Allowances under which a load of write_segments' small segments makes some
// calls and reads ahead and leaves others to the open: none at all, room for
// one segment's first calls but not its ".meta" (a sixteenth of the
// allowance), for a few segments' and their smaller regions, for most.
constexpr uint64_t kTightAllowances[] = {0, 100, 1000, 4000};

// Counts the calls made on a directory, by name.
class CountingDirectory final : public Directory {
public:
    explicit CountingDirectory(const Directory& inner) : inner_(inner) {}

    IoResult<bool> exists(std::string_view path) const override { return inner_.exists(path); }
    IoResult<OwnedFileSlice> open_read(std::string_view path) const override {
        count(path);
        return inner_.open_read(path);
    }
    // Counted as the file's read when it reads it; a refusal under
    // "refused " + the file's name.
    IoResult<std::optional<OwnedFileSlice>> open_read_within(std::string_view path, uint64_t max_bytes) const override {
        auto read = inner_.open_read_within(path, max_bytes);
        if (read && !*read) {
            count("refused " + std::string(path));
        } else {
            count(path);
        }
        return read;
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
// the plain one does, whatever the allowance leaves to the open.
TEST(SegmentFilesAhead, EachCallMadeAheadIsTaken) {
    TempDir dir;
    write_segments(dir, add_blooms);
    FsDirectory fs(dir.path());
    const auto schema = body_tag_schema();
    CountingDirectory plain_counting(fs);
    EXPECT_EQ(plain_outcome(plain_counting, all_ids(), schema), "2@0 3@2 4@5 5@9 6@14 7@20 8@27 ");
    const auto plain_calls = plain_counting.calls();
    std::vector<std::optional<uint64_t>> allowances = {std::nullopt};  // none: Index::load_segments itself
    allowances.insert(allowances.end(), std::begin(kTightAllowances), std::end(kTightAllowances));
    for (const auto& allowance : allowances) {
        SCOPED_TRACE(allowance ? std::to_string(*allowance) : "load_segments");
        CountingDirectory counting(fs);
        const std::string loaded = allowance
                                       ? ahead_outcome(counting, all_ids(), schema, *allowance)
                                       : outcome(Index::load_segments(counting, schema, IndexConfig::default_config()));
        EXPECT_EQ(loaded, "2@0 3@2 4@5 5@9 6@14 7@20 8@27 ");
        auto calls = counting.calls();
        const auto refused =
            std::erase_if(calls, [](const auto& call) { return call.first.rfind("refused ", 0) == 0; });
        // ".meta" is read ahead only within a sixteenth of the allowance.
        if (allowance == 0u) {
            EXPECT_EQ(refused, 0u);
        } else if (allowance == 100u) {
            EXPECT_GT(refused, 0u);
        }
        for (const auto& [name, count] : plain_calls) {
            auto found = calls.find(name);
            EXPECT_EQ(found == calls.end() ? 0 : found->second, count) << name;
        }
        EXPECT_EQ(calls.size(), plain_calls.size() + (allowance ? 0 : 1));  // and the list itself
        if (!allowance) {
            EXPECT_EQ(calls.at("segments.json"), 1);
        }
        for (uint64_t id = 1; id <= kSegments; ++id) {
            for (const char* extension : {".meta", ".terms", ".post", ".store"}) {
                auto found = calls.find(file_of(id, extension));
                ASSERT_NE(found, calls.end()) << file_of(id, extension);
                EXPECT_EQ(found->second, 1) << file_of(id, extension);
            }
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
        const std::string plain = plain_outcome(fs, all_ids(), schema);
        EXPECT_EQ(plain.rfind("error: ", 0), 0u) << plain;
        EXPECT_EQ(outcome(Index::load_segments(fs, schema, IndexConfig::default_config())), plain);
        for (uint64_t allowance : kTightAllowances)
            EXPECT_EQ(ahead_outcome(fs, all_ids(), schema, allowance), plain) << "allowance " << allowance;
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
        for (uint64_t allowance : kTightAllowances)
            EXPECT_EQ(ahead_outcome(fs, ids, schema, allowance), plain) << "allowance " << allowance;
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

// Meters the buffers a directory hands out while they live, by segment (the
// segment of id n is the list's (n - 1)th), and keeps the most held at any
// one time for the segments after the one being opened.
class MeteredDirectory final : public Directory {
public:
    explicit MeteredDirectory(const Directory& inner) : inner_(inner) {}

    void opening(size_t segment) {
        std::lock_guard lock(state_->mutex);
        state_->opening = segment;
    }
    uint64_t most_ahead() const {
        std::lock_guard lock(state_->mutex);
        return state_->most_ahead;
    }

    IoResult<bool> exists(std::string_view path) const override { return inner_.exists(path); }
    IoResult<OwnedFileSlice> open_read(std::string_view path) const override {
        QUENDA_TRY_ASSIGN(OwnedFileSlice file, inner_.open_read(path));
        return metered_slice(path, file);
    }
    IoResult<std::optional<OwnedFileSlice>> open_read_within(std::string_view path, uint64_t max_bytes) const override {
        QUENDA_TRY_ASSIGN(std::optional<OwnedFileSlice> file, inner_.open_read_within(path, max_bytes));
        if (!file) return file;
        return std::optional<OwnedFileSlice>(metered_slice(path, *file));
    }
    IoResult<LazyFileHandle> open_lazy(std::string_view path) const override {
        QUENDA_TRY_ASSIGN(LazyFileHandle inner, inner_.open_lazy(path));
        auto read = std::make_shared<const ReadFn>(
            [state = state_, inner, segment = segment_of(path)](ByteRange range) -> IoResult<OwnedBytes> {
                QUENDA_TRY_ASSIGN(OwnedBytes bytes, inner.read_bytes_range(range));
                return metered(state, segment, std::move(bytes));
            });
        return LazyFileHandle(std::move(read), inner.file_size());
    }

private:
    struct State {
        std::mutex mutex;
        std::map<size_t, uint64_t> live;  // by segment
        size_t opening = 0;
        uint64_t most_ahead = 0;
    };

    static std::optional<size_t> segment_of(std::string_view path) {
        if (path.rfind("seg_", 0) != 0 || path.size() < 36) return std::nullopt;
        const auto id = segment::SegmentId::from_hex(path.substr(4, 32));
        if (!id) return std::nullopt;
        return static_cast<size_t>(id->value) - 1;
    }

    // `bytes`, sharing its buffer, which is counted until the last copy goes.
    static OwnedBytes metered(const std::shared_ptr<State>& state, std::optional<size_t> segment, OwnedBytes bytes) {
        if (!segment) return bytes;
        const uint64_t size = bytes.data()->size();
        {
            std::lock_guard lock(state->mutex);
            state->live[*segment] += size;
            uint64_t ahead = 0;
            for (const auto& [s, held] : state->live) {
                if (s > state->opening) ahead += held;
            }
            state->most_ahead = std::max(state->most_ahead, ahead);
        }
        std::shared_ptr<const Bytes> counted(bytes.data().get(),
                                             [state, keep = bytes.data(), segment = *segment, size](const Bytes*) {
                                                 std::lock_guard lock(state->mutex);
                                                 state->live[segment] -= size;
                                             });
        return OwnedBytes(std::move(counted), bytes.start(), bytes.end());
    }

    OwnedFileSlice metered_slice(std::string_view path, const OwnedFileSlice& file) const {
        OwnedBytes bytes = metered(state_, segment_of(path), file.read_all());
        const uint64_t size = bytes.size();
        return OwnedFileSlice(std::move(bytes), ByteRange{0, size});
    }

    const Directory& inner_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A ".terms" of `size` bytes, zeros but for a footer that names all before it
// as the index region, which then reads as empty (too short for a footer:
// zeros only); written sparse, so that only what reads it holds its bytes.
void write_sparse_terms(const TempDir& dir, uint64_t id, uint64_t size) {
    const Bytes footer = quenda::testing::encode_terms_footer({});  // index_offset 0, no bloom, no dictionary
    const std::string path = dir.file(file_of(id, ".terms"));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    if (size >= footer.size()) {
        EXPECT_EQ(::pwrite(fd, footer.data(), footer.size(), static_cast<off_t>(size - footer.size())),
                  static_cast<ssize_t>(footer.size()));
    }
    ::close(fd);
}

// Runs `load` inside the test's runtime, its calls and reads on the blocking
// pool, or on a thread of its own that entered none, where each runs at once
// where it is started, so what is held ahead is the same every run.
void run_load(bool on_pool, const std::function<void()>& load) {
    if (on_pool) {
        load();
    } else {
        std::thread(load).join();
    }
}

// Segments whose regions and ".meta" are large next to the allowance, side
// by side: what is held for the segments after the one being opened stays
// within it, and the load still gives the plain load's answer or error.
TEST(SegmentFilesAheadBound, HoldsNoMoreThanTheAllowanceAhead) {
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    struct Layout {
        const char* what;
        uint64_t allowance;
        std::map<uint64_t, uint64_t> sparse_terms;  // by segment id: the ".terms" size
        std::map<uint64_t, size_t> meta_size;       // by segment id: ".meta" padded to this size
        uint64_t least_inline;                      // held ahead at some time when the calls run where they start
        bool fails = false;
    };
    const uint64_t a = SegmentFilesAhead::kAheadBytes;
    const Layout layouts[] = {
        {"adjacent regions a third of the allowance", a, {{2, a / 3}, {3, a / 3}, {4, a / 3}, {5, a / 3}}, {}, a / 3},
        {"adjacent regions past the allowance", a, {{2, a + 1}, {3, a + 1}, {4, a + 1}, {5, a + 1}}, {}, 0},
        {"regions of every size", a, {{2, a / 2}, {3, a - 4 * kMiB}, {4, a}, {5, a / 4}, {6, a / 8}}, {}, a / 2},
        {"a '.meta' longer than its share", a, {}, {{2, 2 * kMiB}, {4, a / 16}, {5, a / 16 + 1}}, a / 16},
        {"'.meta's past their share",
         64 * 1024,
         {},
         {{2, 48 * 1024}, {3, 48 * 1024}, {4, 48 * 1024}, {5, 4 * 1024}},
         4 * 1024},
        {"small allowance, regions past it",
         64 * 1024,
         {{2, 40 * 1024}, {3, 40 * 1024}, {5, 100 * 1024}},
         {{4, 8 * 1024}},
         40 * 1024},
        {"a damaged segment after large ones",
         64 * 1024,
         {{2, 40 * 1024}, {3, 40 * 1024}, {4, 30}},
         {},
         40 * 1024,
         true},
    };
    const auto schema = body_tag_schema();
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        TempDir dir;
        write_segments(dir, [&](uint64_t id, quenda::testing::SegmentBytes& files) {
            if (auto padded = layout.meta_size.find(id); padded != layout.meta_size.end())
                files.meta.resize(padded->second);  // bytes after the statistics are ignored
        });
        for (const auto& [id, size] : layout.sparse_terms) write_sparse_terms(dir, id, size);
        FsDirectory fs(dir.path());
        const std::string plain = plain_outcome(fs, all_ids(), schema);
        EXPECT_EQ(plain.rfind("error: ", 0) == 0, layout.fails) << plain;
        for (bool on_pool : {false, true}) {
            SCOPED_TRACE(on_pool ? "on the pool" : "inline");
            MeteredDirectory metered(fs);
            std::string loaded;
            run_load(on_pool, [&] {
                loaded = ahead_outcome(metered, all_ids(), schema, layout.allowance,
                                       {[&](size_t segment) { metered.opening(segment); }, {}});
            });
            EXPECT_EQ(loaded, plain);
            EXPECT_LE(metered.most_ahead(), layout.allowance);
            // Inline, what fits is read ahead: the bound is what kept the rest out.
            if (!on_pool) {
                EXPECT_GE(metered.most_ahead(), layout.least_inline);
            }
        }
    }
}

// On a small index every call and read of a segment is made ahead by the
// time its open starts, and, when the calls run where they start, those of
// the kAhead segments after it too, as without a bound; with no room, only
// the first calls of the segment being opened are, the regions left to the
// open.
TEST(SegmentFilesAheadBound, SmallIndexesAreReadAheadWhole) {
    TempDir dir;
    write_segments(dir, add_blooms);
    FsDirectory fs(dir.path());
    const auto schema = body_tag_schema();
    CountingDirectory plain_counting(fs);
    plain_outcome(plain_counting, all_ids(), schema);
    const auto plain = plain_counting.calls();
    struct Case {
        uint64_t allowance;
        bool on_pool;
        size_t segments;  // made ahead when a segment's open starts: it and those after it
        bool regions;
    };
    const Case cases[] = {
        {SegmentFilesAhead::kAheadBytes, false, SegmentFilesAhead::kAhead + 1, true},
        {SegmentFilesAhead::kAheadBytes, true, 1, true},
        {0, false, 1, false},
        {0, true, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.allowance) + (c.on_pool ? " on the pool" : " inline"));
        CountingDirectory counting(fs);
        std::vector<std::string> wrong;
        auto check = [&](size_t opened) {
            const auto calls = counting.calls();
            for (size_t segment = opened; segment < std::min<size_t>(opened + c.segments, kSegments); ++segment) {
                for (const char* extension : {".meta", ".terms", ".post", ".store"}) {
                    for (const std::string& name :
                         {file_of(segment + 1, extension), "read " + file_of(segment + 1, extension)}) {
                        auto want = plain.find(name);
                        auto got = calls.find(name);
                        const int wanted = want == plain.end() ? 0 : want->second;
                        const int have = got == calls.end() ? 0 : got->second;
                        // Without the regions, of ".terms" and ".store" only the footers are read.
                        const int expected = c.regions || name.rfind("read ", 0) != 0 ? wanted : std::min(wanted, 1);
                        if (have != expected) {
                            wrong.push_back("opening " + std::to_string(opened) + ", " + name + ": " +
                                            std::to_string(have) + " of " + std::to_string(expected));
                        }
                    }
                }
            }
        };
        std::string loaded;
        run_load(c.on_pool, [&] { loaded = ahead_outcome(counting, all_ids(), schema, c.allowance, {{}, check}); });
        EXPECT_EQ(loaded, "2@0 3@2 4@5 5@9 6@14 7@20 8@27 ");
        EXPECT_EQ(wrong, std::vector<std::string>());
    }
}

}  // namespace
}  // namespace quenda::index

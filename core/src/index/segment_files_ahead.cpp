#include "index/segment_files_ahead.h"

#include <utility>

#include "directories/byte_reader.h"
#include "segment/store_format.h"
#include "structures/bloom_filter.h"
#include "structures/sstable_index.h"

namespace quenda::index {
namespace {

// Takes a result made ahead when it succeeded; leaves a failure, and an
// absent result, for the call made at the time.
template <class T>
std::optional<IoResult<T>> take(std::optional<IoResult<T>>& slot) {
    if (!slot || !slot->has_value()) return std::nullopt;
    std::optional<IoResult<T>> out = std::move(slot);
    slot.reset();
    return out;
}

// Reads the last `footer` bytes of `handle`'s file, the first read a
// segment's open makes of its ".terms" and ".store", into the handle, and
// gives them. Nothing when the file is smaller or the read fails: the open
// then meets that on its own.
std::optional<OwnedBytes> read_footer(LazyFileHandle& handle, uint64_t footer) {
    const uint64_t size = handle.file_size();
    if (size < footer) return std::nullopt;
    const ByteRange range{size - footer, size};
    auto bytes = handle.read_bytes_range(range);
    if (!bytes) return std::nullopt;
    handle = handle.with_read_ahead(range, *bytes);
    return std::move(*bytes);
}

// Whether [offset, offset + length) lies in a file of `size` bytes, compared
// without wrapping.
bool inside(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// What the first calls of a segment ahead hold besides its ".meta".
constexpr uint64_t kFooterBytes = structures::sstable::kFooterSize + segment::kStoreFooterBytes;

}  // namespace

SegmentFilesAhead::SegmentFilesAhead(const Directory& directory, std::span<const std::optional<segment::SegmentId>> ids,
                                     uint64_t ahead_bytes)
    : directory_(directory), ids_(ids), limit_(ahead_bytes), meta_limit_(ahead_bytes / (4 * kAhead)) {}

SegmentFilesAhead::~SegmentFilesAhead() = default;

void SegmentFilesAhead::opening(size_t segment) {
    opening_ = segment;
    while (!ahead_.empty() && ahead_.front().segment < segment) {
        uncount(ahead_.front());
        ahead_.pop_front();  // waits for what still runs
    }
    if (next_ < segment) next_ = segment;
    while (next_ < ids_.size() && next_ <= segment + kAhead && ids_[next_]) {
        ahead_.emplace_back(Ahead{next_, segment::SegmentFiles(*ids_[next_]), nullptr, {}, 0, false, {}, 0});
        ++next_;
    }
    Ahead* now = !ahead_.empty() && ahead_.front().segment == segment ? &ahead_.front() : nullptr;
    if (now != nullptr) {
        // What it holds is what its open reads anyway.
        uncount(*now);
        if (!now->call) start_call(*now, false);
    }
    // The new calls run while this segment's are waited for; the regions of
    // the segments after it start once it is ready, with the room its own
    // reads took back.
    pump(false);
    if (now != nullptr) {
        bool unused = false;
        advance(*now, true, unused);
        uncount(*now);
    }
    pump(true);
}

void SegmentFilesAhead::start_call(Ahead& ahead, bool bounded) {
    std::optional<uint64_t> meta_limit;
    if (bounded) {
        meta_limit = meta_limit_;
        ahead.first_counted = meta_limit_ + kFooterBytes;
        count(ahead, ahead.first_counted);
    }
    const Directory& directory = directory_;
    const segment::SegmentFiles& files = ahead.files;  // does not move: the deque keeps its elements in place
    ahead.call = std::make_unique<runtime::BlockingCall<IoResult<FirstFiles>>>(
        [&directory, &files, meta_limit]() -> IoResult<FirstFiles> {
            FirstFiles out;
            if (meta_limit) {
                auto meta = directory.open_read_within(files.meta, *meta_limit);
                if (!meta) {
                    out.meta.emplace(err(std::move(meta).error()));
                    return out;
                }
                if (*meta) out.meta.emplace(std::move(**meta));  // else left to the open
            } else {
                out.meta = directory.open_read(files.meta);
                if (!*out.meta) return out;
            }
            out.terms = directory.open_lazy(files.terms);
            if (!*out.terms) return out;
            out.terms_footer = read_footer(**out.terms, structures::sstable::kFooterSize);
            out.post = directory.open_lazy(files.post);
            if (!*out.post) return out;
            out.store = directory.open_lazy(files.store);
            if (*out.store) out.store_footer = read_footer(**out.store, segment::kStoreFooterBytes);
            return out;
        });
}

void SegmentFilesAhead::pump(bool with_regions) {
    bool blocked = false;
    for (Ahead& ahead : ahead_) {
        if (ahead.segment <= opening_) continue;
        if (!ahead.call) {
            if (blocked || !fits(meta_limit_ + kFooterBytes)) {
                blocked = true;
                continue;
            }
            start_call(ahead, true);
        }
        if (with_regions) advance(ahead, false, blocked);
    }
}

void SegmentFilesAhead::advance(Ahead& ahead, bool wait, bool& blocked) {
    if (!ahead.got) {
        if (!wait && !ahead.call->ready()) return;
        ahead.got.emplace(ahead.call->wait());
        // From here on what the calls hold counts, for a segment ahead, in
        // place of what they might have.
        held_ -= ahead.first_counted;
        ahead.counted -= ahead.first_counted;
        ahead.first_counted = 0;
        if (*ahead.got && ahead.segment > opening_) {
            const FirstFiles& first = **ahead.got;
            uint64_t bytes = 0;
            if (first.meta && *first.meta) bytes += (*first.meta)->read_all().size();
            if (first.terms_footer) bytes += first.terms_footer->size();
            if (first.store_footer) bytes += first.store_footer->size();
            count(ahead, bytes);
        }
    }
    if (!*ahead.got) return;
    FirstFiles& first = **ahead.got;
    if (!ahead.regions_listed) {
        ahead.regions_listed = true;
        list_regions(first, ahead.regions);
    }
    // By index: a bloom header read adds the read of its section.
    for (size_t r = 0; r < ahead.regions.size(); ++r) {
        RegionRead& read = ahead.regions[r];
        auto& slot = read.of_store ? first.store : first.terms;
        if (!slot || !*slot) continue;
        LazyFileHandle& handle = **slot;
        if (!read.started) {
            if (blocked) continue;
            const uint64_t length = read.range.end - read.range.start;
            if (length <= limit_ && !fits(length)) {
                blocked = true;
                continue;
            }
            read.started = true;
            if (length > limit_) continue;  // never fits: left to the open
            count(ahead, length);
            read.pending = handle.start_read(read.range);
        }
        if (read.pending == nullptr || (!wait && !read.pending->ready())) continue;
        IoResult<OwnedBytes> bytes = read.pending->wait();
        read.pending.reset();
        if (!bytes) continue;
        const ByteRange range = read.range;
        if (read.bloom_head) {
            const auto length = structures::sstable::BloomFilter::section_length(bytes->as_slice());
            if (length && inside(range.start, *length, handle.file_size())) {
                RegionRead body;
                body.range = ByteRange{range.start, range.start + *length};
                ahead.regions.push_back(std::move(body));  // `read` is not used past here
            }
        }
        handle = handle.with_read_ahead(range, std::move(*bytes));
    }
}

void SegmentFilesAhead::list_regions(const FirstFiles& first, std::vector<RegionRead>& regions) {
    auto add = [&regions](bool of_store, ByteRange range) -> RegionRead& {
        RegionRead read;
        read.of_store = of_store;
        read.range = range;
        return regions.emplace_back(std::move(read));
    };
    // The ranges the term dictionary's open reads after its footer, as it
    // would ask for them; one it would refuse is left for it to refuse.
    if (first.terms_footer && first.terms && *first.terms) {
        const LazyFileHandle& handle = **first.terms;
        if (auto footer = structures::sstable::parse_footer(first.terms_footer->as_slice())) {
            const uint64_t footer_start = handle.file_size() - structures::sstable::kFooterSize;
            if (footer->index_offset <= footer_start) add(false, ByteRange{footer->index_offset, footer_start});
            constexpr uint64_t kHeader = structures::sstable::BloomFilter::kHeaderBytes;
            if (footer->bloom_offset != 0 && inside(footer->bloom_offset, kHeader, handle.file_size()))
                add(false, ByteRange{footer->bloom_offset, footer->bloom_offset + kHeader}).bloom_head = true;
        }
    }
    // The store's index, when no dictionary comes before it.
    if (first.store_footer && first.store && *first.store) {
        const LazyFileHandle& handle = **first.store;
        if (auto footer = segment::StoreFooter::parse(first.store_footer->as_slice())) {
            const uint64_t footer_start = handle.file_size() - segment::kStoreFooterBytes;
            if (!footer->has_dictionary() && footer->data_end <= footer_start)
                add(true, ByteRange{footer->data_end, footer_start});
        }
    }
}

void SegmentFilesAhead::count(Ahead& ahead, uint64_t bytes) {
    held_ += bytes;
    ahead.counted += bytes;
}

void SegmentFilesAhead::uncount(Ahead& ahead) {
    held_ -= ahead.counted;
    ahead.counted = 0;
    ahead.first_counted = 0;
}

SegmentFilesAhead::FirstFiles* SegmentFilesAhead::current() const {
    if (ahead_.empty() || ahead_.front().segment != opening_) return nullptr;
    Ahead& front = ahead_.front();
    if (!front.got) return nullptr;  // opening() waits for the call
    return *front.got ? &**front.got : nullptr;
}

IoResult<OwnedFileSlice> SegmentFilesAhead::open_read(std::string_view path) const {
    FirstFiles* first = current();
    if (first != nullptr && path == ahead_.front().files.meta) {
        if (auto made = take(first->meta)) return std::move(*made);
    }
    return directory_.open_read(path);
}

IoResult<LazyFileHandle> SegmentFilesAhead::open_lazy(std::string_view path) const {
    FirstFiles* first = current();
    if (first != nullptr) {
        const segment::SegmentFiles& files = ahead_.front().files;
        std::optional<IoResult<LazyFileHandle>>* slot = path == files.terms   ? &first->terms
                                                        : path == files.post  ? &first->post
                                                        : path == files.store ? &first->store
                                                                              : nullptr;
        if (slot != nullptr) {
            if (auto made = take(*slot)) return std::move(*made);
        }
    }
    return directory_.open_lazy(path);
}

}  // namespace quenda::index

#include "index/segment_files_ahead.h"

#include <utility>

#include "segment/store_format.h"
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

// The handle with its last `footer` bytes read ahead: the first read a
// segment's open makes of its ".terms" and ".store". As it was when the file
// is smaller or the read fails: the open then meets that on its own.
LazyFileHandle with_footer(LazyFileHandle handle, uint64_t footer) {
    const uint64_t size = handle.file_size();
    if (size < footer) return handle;
    const ByteRange range{size - footer, size};
    auto bytes = handle.read_bytes_range(range);
    if (!bytes) return handle;
    return handle.with_read_ahead(range, std::move(*bytes));
}

}  // namespace

SegmentFilesAhead::SegmentFilesAhead(const Directory& directory, std::span<const std::optional<segment::SegmentId>> ids)
    : directory_(directory), ids_(ids) {}

SegmentFilesAhead::~SegmentFilesAhead() = default;

void SegmentFilesAhead::opening(size_t segment) {
    opening_ = segment;
    while (!ahead_.empty() && ahead_.front().segment < segment) ahead_.pop_front();  // waits for a call still running
    if (next_ < segment) next_ = segment;
    while (next_ < ids_.size() && next_ <= segment + kAhead && ids_[next_]) {
        Ahead& added = ahead_.emplace_back(Ahead{next_, segment::SegmentFiles(*ids_[next_]), nullptr, std::nullopt});
        const Directory& directory = directory_;
        const segment::SegmentFiles& files = added.files;  // does not move: the deque keeps its elements in place
        added.call = std::make_unique<runtime::BlockingCall<IoResult<FirstFiles>>>(
            [&directory, &files]() -> IoResult<FirstFiles> {
                FirstFiles out;
                out.meta = directory.open_read(files.meta);
                if (!*out.meta) return out;
                out.terms = directory.open_lazy(files.terms);
                if (!*out.terms) return out;
                *out.terms = with_footer(std::move(**out.terms), structures::sstable::kFooterSize);
                out.post = directory.open_lazy(files.post);
                if (!*out.post) return out;
                out.store = directory.open_lazy(files.store);
                if (*out.store) *out.store = with_footer(std::move(**out.store), segment::kStoreFooterBytes);
                return out;
            });
        ++next_;
    }
}

SegmentFilesAhead::FirstFiles* SegmentFilesAhead::current() const {
    if (ahead_.empty() || ahead_.front().segment != opening_) return nullptr;
    Ahead& front = ahead_.front();
    if (!front.got) front.got.emplace(front.call->wait());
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

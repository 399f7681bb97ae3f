/*
 * Serves in-memory file content to tests. file_over wraps a shared buffer in a read function that
 * checks each requested range, counts it and returns exactly that range. Both memory_file and
 * MemoryDirectory::open_lazy go through file_over, while sparse_file builds its own read function
 * that makes zeros around fixed regions. MemoryDirectory maps names to shared immutable buffers,
 * so a lazy handle opened from it holds the directory's buffer through the shared pointer.
 */
#include "support/memory_directory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace quenda::testing {
namespace {

// The counter is shared between the lambda and the returned MemoryFile, so the test can read the
// count while the handle does the reading.
MemoryFile file_over(std::shared_ptr<const Bytes> data) {
    auto reads = std::make_shared<std::atomic<int>>(0);
    auto fn = std::make_shared<const ReadFn>([data, reads](ByteRange r) -> IoResult<OwnedBytes> {
        // A range with start after end, or ending past the size, aborts instead of returning an
        // I/O error. For a 10-byte file, {4, 10} passes and {4, 11} aborts.
        if (r.start > r.end || r.end > data->size()) {
            std::fprintf(stderr, "read of a range outside the file\n");
            std::abort();
        }
        // Only ranges that passed the check are counted.
        ++*reads;
        // The result holds exactly end - start bytes, so a read past it leaves the allocation.
        return OwnedBytes::from_vec(
            Bytes(data->begin() + static_cast<ptrdiff_t>(r.start), data->begin() + static_cast<ptrdiff_t>(r.end)));
    });
    const uint64_t size = data->size();
    return MemoryFile{std::move(reads), LazyFileHandle(std::move(fn), size)};
}

}  // namespace

MemoryFile memory_file(std::span<const uint8_t> bytes) {
    return file_over(std::make_shared<const Bytes>(bytes.begin(), bytes.end()));
}

// Unlike file_over, this read function neither checks ranges against the size nor counts reads.
LazyFileHandle sparse_file(uint64_t size, std::map<uint64_t, Bytes> regions) {
    auto fn = std::make_shared<const ReadFn>([regions = std::move(regions)](ByteRange r) -> IoResult<OwnedBytes> {
        // The buffer starts as zeros, and only region bytes inside the range are copied, so a
        // region straddling either end still fills its inner part. For a 4-byte region at offset
        // 8, read {10, 14}: region bytes 2 and 3 land at out[0] and out[1], and out[2] and out[3]
        // stay zero. Overlapping regions are applied in ascending offset, so the later one wins.
        Bytes out(r.end - r.start, 0);
        for (const auto& [offset, bytes] : regions) {
            for (size_t i = 0; i < bytes.size(); ++i) {
                const uint64_t at = offset + i;
                if (at >= r.start && at < r.end) out[at - r.start] = bytes[i];
            }
        }
        return OwnedBytes::from_vec(std::move(out));
    });
    return LazyFileHandle(std::move(fn), size);
}

// Adding a name twice replaces the earlier content.
void MemoryDirectory::add(std::string name, std::span<const uint8_t> bytes) {
    files_.insert_or_assign(std::move(name), std::make_shared<const Bytes>(bytes.begin(), bytes.end()));
}

// files_ uses std::less<>, so a string_view lookup needs no temporary std::string.
IoResult<bool> MemoryDirectory::exists(std::string_view path) const { return files_.contains(path); }

IoResult<OwnedFileSlice> MemoryDirectory::open_read(std::string_view path) const {
    auto it = files_.find(path);
    // A name never added reports ENOENT, as a missing file on disk would.
    if (it == files_.end()) return err(IoError::from_os(ENOENT));
    OwnedBytes whole = OwnedBytes::from_vec(*it->second);
    const uint64_t size = whole.size();
    return OwnedFileSlice(std::move(whole), ByteRange{0, size});
}

IoResult<std::optional<OwnedFileSlice>> MemoryDirectory::open_read_within(std::string_view path,
                                                                          uint64_t max_bytes) const {
    auto it = files_.find(path);
    // A file over the limit gives an empty optional, not an error. A missing name falls through to
    // open_read and its ENOENT, and a file exactly max_bytes long is returned.
    if (it != files_.end() && it->second->size() > max_bytes) return std::optional<OwnedFileSlice>();
    QUENDA_TRY_ASSIGN(OwnedFileSlice whole, open_read(path));
    return std::optional<OwnedFileSlice>(std::move(whole));
}

IoResult<LazyFileHandle> MemoryDirectory::open_lazy(std::string_view path) const {
    auto it = files_.find(path);
    if (it == files_.end()) return err(IoError::from_os(ENOENT));
    // Each call makes a new counter, but only the handle is returned, so these reads cannot be
    // counted by the caller.
    return file_over(it->second).handle;
}

}  // namespace quenda::testing

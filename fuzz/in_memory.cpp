/*
 * Backs the fuzz harnesses' files with byte vectors held by shared_ptr. memory_file and
 * MemoryDirectory::add copy the caller's bytes once. open_lazy shares that copy with a read
 * callback that copies each asked range into a new buffer. open_read copies the whole file into
 * one owned slice. A name never added answers ENOENT.
 */
#include "in_memory.h"

#include <cerrno>

#include "require.h"

namespace quenda::fuzz {
namespace {

LazyFileHandle handle_over(std::shared_ptr<const Bytes> data) {
    auto fn = std::make_shared<const ReadFn>([data](ByteRange r) -> IoResult<OwnedBytes> {
        // Aborts on a range whose start passes its end or whose end passes the size, e.g. {2,5} on
        // a 4-byte file.
        require(r.start <= r.end && r.end <= data->size(), "read of a range outside the file");
        return OwnedBytes::from_vec(Bytes(data->begin() + static_cast<ptrdiff_t>(r.start),
                                          data->begin() + static_cast<ptrdiff_t>(r.end)));
    });
    const uint64_t size = data->size();
    return LazyFileHandle(std::move(fn), size);
}

}  // namespace

LazyFileHandle memory_file(std::span<const uint8_t> bytes) {
    return handle_over(std::make_shared<const Bytes>(bytes.begin(), bytes.end()));
}

void MemoryDirectory::add(std::string name, std::span<const uint8_t> bytes) {
    // Adding a name again replaces its bytes.
    files_.insert_or_assign(std::move(name), std::make_shared<const Bytes>(bytes.begin(), bytes.end()));
}

IoResult<bool> MemoryDirectory::exists(std::string_view path) const { return files_.contains(path); }

IoResult<OwnedFileSlice> MemoryDirectory::open_read(std::string_view path) const {
    auto it = files_.find(path);
    if (it == files_.end()) return err(IoError::from_os(ENOENT));
    OwnedBytes whole = OwnedBytes::from_vec(*it->second);
    const uint64_t size = whole.size();
    return OwnedFileSlice(std::move(whole), ByteRange{0, size});
}

IoResult<LazyFileHandle> MemoryDirectory::open_lazy(std::string_view path) const {
    auto it = files_.find(path);
    if (it == files_.end()) return err(IoError::from_os(ENOENT));
    return handle_over(it->second);
}

}  // namespace quenda::fuzz

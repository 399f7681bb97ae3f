// FsDirectory: a Directory over a file-system path. It holds no open file:
// every call resolves the name against the root and runs its file-system
// calls on the runtime's blocking threads. Only regular files (or symbolic
// links to them) are read: a FIFO, device or socket is refused with an
// InvalidInput error naming its type, without blocking on it.
#pragma once

#include <string>

#include "directories/directory.h"

namespace quenda {

class FsDirectory final : public Directory {
public:
    explicit FsDirectory(std::string root) : root_(std::move(root)) {}

    // Metadata following symbolic links; any failure answers false.
    IoResult<bool> exists(std::string_view path) const override;
    // The whole file in one new buffer.
    IoResult<OwnedFileSlice> open_read(std::string_view path) const override;
    // The same, refused by the size taken at the open, before any read; a
    // file that grows past `max_bytes` while read is refused at the byte
    // after them.
    IoResult<std::optional<OwnedFileSlice>> open_read_within(std::string_view path, uint64_t max_bytes) const override;
    // Takes the file's size now; reads later open the file afresh each time
    // and check again that it is a regular file.
    IoResult<LazyFileHandle> open_lazy(std::string_view path) const override;

    const std::string& root() const noexcept { return root_; }
    // The root joined with `path` as one more component.
    std::string resolve(std::string_view path) const;

private:
    std::string root_;
};

}  // namespace quenda

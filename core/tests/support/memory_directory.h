// Index files held in memory, for the C++ tests and the fuzz harnesses: no
// file I/O, and every read can be counted.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "directories/directory.h"
#include "directories/file_read.h"
#include "directories/owned_bytes.h"

namespace quenda::testing {

// A LazyFileHandle over a private copy of some bytes, and the count of the
// reads made through it. Every read returns a fresh buffer of exactly the
// range, so a decoder that strays past it is caught by AddressSanitizer; a
// range the handle should have refused aborts the run.
struct MemoryFile {
    std::shared_ptr<std::atomic<int>> reads;
    LazyFileHandle handle;
};
MemoryFile memory_file(std::span<const uint8_t> bytes);

// A file of `size` bytes that reads as zeros except for `regions` (keyed by
// offset), so tests can place fields near the top of the 64-bit range.
LazyFileHandle sparse_file(uint64_t size, std::map<uint64_t, Bytes> regions);

// A directory of named in-memory files; a name not added is a missing file.
class MemoryDirectory final : public Directory {
public:
    void add(std::string name, std::span<const uint8_t> bytes);

    IoResult<bool> exists(std::string_view path) const override;
    IoResult<OwnedFileSlice> open_read(std::string_view path) const override;
    IoResult<LazyFileHandle> open_lazy(std::string_view path) const override;
    IoResult<std::optional<OwnedFileSlice>> open_read_within(std::string_view path, uint64_t max_bytes) const override;

private:
    std::map<std::string, std::shared_ptr<const Bytes>, std::less<>> files_;
};

}  // namespace quenda::testing

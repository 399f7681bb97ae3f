// Index files held in memory, so the fuzz harnesses do no file I/O.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "directories/directory.h"
#include "directories/file_read.h"
#include "directories/owned_bytes.h"

namespace quenda::fuzz {

// A LazyFileHandle over a private copy of `bytes`. Every read returns a fresh
// buffer of exactly the range, so a decoder that strays past it is caught by
// AddressSanitizer; a range the handle should have refused aborts the run.
LazyFileHandle memory_file(std::span<const uint8_t> bytes);

// A directory of named in-memory files; a name not added is a missing file.
class MemoryDirectory final : public Directory {
public:
    void add(std::string name, std::span<const uint8_t> bytes);

    IoResult<bool> exists(std::string_view path) const override;
    IoResult<OwnedFileSlice> open_read(std::string_view path) const override;
    IoResult<LazyFileHandle> open_lazy(std::string_view path) const override;

private:
    std::map<std::string, std::shared_ptr<const Bytes>, std::less<>> files_;
};

}  // namespace quenda::fuzz

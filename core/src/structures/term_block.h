// TermBlock: a decompressed term-dictionary block (layout in sstable_block.h)
// as the block cache keeps it, with its keys laid out once for binary search
// when that answers exactly as the plain scan does: every entry decodes and
// the keys strictly ascend. Otherwise (a damaged or unsorted block, or keys
// that would take more room than the block allows) lookups take the plain
// scan of the bytes as they stand (scan_block).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "directories/owned_bytes.h"
#include "error/io_error.h"
#include "structures/term_info.h"

namespace quenda::structures::sstable {

class TermBlock {
public:
    // Takes the block's bytes and works out its key index.
    static std::shared_ptr<const TermBlock> make(Bytes bytes);

    // The value stored under `key` in this block; the same answer, error
    // included, as scan_block on the bytes.
    IoResult<std::optional<TermInfo>> search(std::span<const uint8_t> key) const;

    const Bytes& bytes() const noexcept { return bytes_; }
    bool indexed() const noexcept { return !key_ends_.empty(); }

private:
    explicit TermBlock(Bytes bytes) : bytes_(std::move(bytes)) {}
    void build_index();

    Bytes bytes_;
    // When indexed: every key end to end, each key's end in key_bytes_, and
    // where each entry's value starts in bytes_.
    Bytes key_bytes_;
    std::vector<uint32_t> key_ends_;
    std::vector<uint32_t> value_at_;
};

}  // namespace quenda::structures::sstable

#include "structures/term_block.h"

#include <algorithm>
#include <limits>

#include "directories/byte_reader.h"
#include "structures/halving_search.h"
#include "structures/sstable_block.h"

namespace quenda::structures::sstable {
namespace {

// Prefix compression lets a block describe keys much larger than itself; an
// index is kept only while the keys fit in this much more than the block.
constexpr size_t kKeyRoomPerBlockByte = 4;
constexpr size_t kKeyRoomBase = 4096;

}  // namespace

std::shared_ptr<const TermBlock> TermBlock::make(Bytes bytes) {
    std::shared_ptr<TermBlock> block(new TermBlock(std::move(bytes)));
    block->build_index();
    return block;
}

void TermBlock::build_index() {
    if (bytes_.empty() || bytes_.size() > std::numeric_limits<uint32_t>::max()) return;
    const size_t key_room = kKeyRoomBase + kKeyRoomPerBlockByte * bytes_.size();
    ByteReader reader(bytes_);
    size_t previous_start = 0, previous_len = 0;
    bool complete = false;
    for (;;) {
        if (reader.empty()) {
            complete = true;
            break;
        }
        auto delta = read_key_delta(reader);
        if (!delta) break;
        const size_t kept = delta->kept(previous_len);
        if (key_bytes_.size() + kept + delta->suffix.size() > key_room) break;
        const size_t start = key_bytes_.size();
        // The shared prefix is copied from the previous key, which ends where
        // this one starts. Inserting a range of a vector into itself is not
        // allowed (the growth may move it), so grow first and copy after.
        key_bytes_.resize(start + kept);
        std::copy_n(key_bytes_.begin() + static_cast<ptrdiff_t>(previous_start), kept,
                    key_bytes_.begin() + static_cast<ptrdiff_t>(start));
        key_bytes_.insert(key_bytes_.end(), delta->suffix.begin(), delta->suffix.end());
        const uint32_t value_at = static_cast<uint32_t>(bytes_.size() - reader.remaining());
        if (!TermInfo::read(reader)) break;
        const std::span<const uint8_t> key(key_bytes_.data() + start, key_bytes_.size() - start);
        if (!key_ends_.empty()) {
            const std::span<const uint8_t> before(key_bytes_.data() + previous_start, previous_len);
            if (compare_keys(before, key) >= 0) break;
        }
        key_ends_.push_back(static_cast<uint32_t>(key_bytes_.size()));
        value_at_.push_back(value_at);
        previous_start = start;
        previous_len = key.size();
    }
    if (!complete) {
        // A damaged, unsorted or oversized block: keep no index.
        key_bytes_ = Bytes();
        key_ends_.clear();
        value_at_.clear();
    }
    key_bytes_.shrink_to_fit();
    key_ends_.shrink_to_fit();
    value_at_.shrink_to_fit();
}

IoResult<std::optional<TermInfo>> TermBlock::search(std::span<const uint8_t> key) const {
    if (!indexed()) return scan_block(bytes_, key);
    auto key_at = [this](size_t i) {
        const size_t start = i == 0 ? 0 : key_ends_[i - 1];
        return std::span<const uint8_t>(key_bytes_.data() + start, key_ends_[i] - start);
    };
    // The keys strictly ascend, so the last key not greater than the sought
    // one is it when the block holds it.
    const size_t at = halving_base(key_ends_.size(), [&](size_t i) { return compare_keys(key_at(i), key) <= 0; });
    if (compare_keys(key_at(at), key) != 0) return std::optional<TermInfo>();
    ByteReader reader(std::span<const uint8_t>(bytes_).subspan(value_at_[at]));
    QUENDA_TRY_ASSIGN(TermInfo value, TermInfo::read(reader));
    return std::optional<TermInfo>(value);
}

}  // namespace quenda::structures::sstable

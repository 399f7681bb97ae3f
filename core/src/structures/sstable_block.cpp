/*
 * Decodes entries of a decompressed term-dictionary block. read_key_delta takes one key's shared
 * prefix length and suffix; scan_block rebuilds each key from the previous one and stops at the
 * sought key or the first greater one.
 */
#include "structures/sstable_block.h"

#include "directories/owned_bytes.h"
#include "structures/halving_search.h"

namespace quenda::structures::sstable {

IoResult<KeyDelta> read_key_delta(ByteReader& reader) {
    KeyDelta delta;
    QUENDA_TRY_ASSIGN(delta.shared_prefix_len, reader.read_vint());
    QUENDA_TRY_ASSIGN(uint64_t suffix_len, reader.read_vint());
    QUENDA_TRY_ASSIGN(delta.suffix, reader.read_bytes(suffix_len));
    return delta;
}

IoResult<std::optional<TermInfo>> scan_block(std::span<const uint8_t> block, std::span<const uint8_t> key) {
    ByteReader reader(block);
    Bytes current;
    while (!reader.empty()) {
        QUENDA_TRY_ASSIGN(KeyDelta delta, read_key_delta(reader));
        // For example, with current "apple", a shared length of 3 and the suffix "ly", the rebuilt
        // key is "apply".
        current.resize(delta.kept(current.size()));
        current.insert(current.end(), delta.suffix.begin(), delta.suffix.end());
        QUENDA_TRY_ASSIGN(TermInfo value, TermInfo::read(reader));
        const auto order = compare_keys(current, key);
        if (order == 0) return std::optional<TermInfo>(value);
        // Keys ascend, so once a greater key is reached the sought key is absent.
        if (order > 0) break;
    }
    return std::optional<TermInfo>();
}

}  // namespace quenda::structures::sstable

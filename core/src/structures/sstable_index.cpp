#include "structures/sstable_index.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "directories/byte_reader.h"
#include "structures/sstable_block.h"

namespace quenda::structures::sstable {
namespace {

// Smallest encodings, used to bound reservations by what the bytes can hold.
constexpr size_t kMinBlockEntryBytes = 4;   // four one-byte vints
constexpr size_t kMinSparseEntryBytes = 6;  // u16 key_len + u32 block_idx

// Prefix compression lets a region of n bytes describe first keys totalling
// O(n^2) bytes (each key sharing all of the previous one plus a byte). Real
// dictionaries hold short keys, so the keys may total at most a fixed amount
// plus a multiple of the region's size; beyond it the region is refused
// rather than allowed to exhaust memory.
constexpr size_t kKeyBudgetBase = size_t{64} << 20;
constexpr size_t kKeyBudgetPerRegionByte = 16;

}  // namespace

IoResult<Footer> parse_footer(std::span<const uint8_t> bytes) {
    ByteReader reader(bytes);
    Footer footer;
    QUENDA_TRY_ASSIGN(footer.index_offset, reader.read_u64());
    QUENDA_TRY_ASSIGN(footer.footer_word, reader.read_u64());
    QUENDA_TRY_ASSIGN(footer.bloom_offset, reader.read_u64());
    QUENDA_TRY_ASSIGN(footer.dict_offset, reader.read_u64());
    QUENDA_TRY_ASSIGN(footer.footer_byte, reader.read_u8());
    QUENDA_TRY_ASSIGN(uint32_t magic, reader.read_u32());
    if (magic != kMagic) {
        char text[40];
        std::snprintf(text, sizeof text, "Invalid SSTable magic: 0x%08X", magic);
        return err(IoError::owned(IoErrorKind::InvalidData, text));
    }
    return footer;
}

IoResult<IndexRegion> parse_index_region(std::span<const uint8_t> bytes) {
    ByteReader reader(bytes);
    IndexRegion region;

    QUENDA_TRY_ASSIGN(uint32_t num_blocks, reader.read_u32());
    region.block_index.reserve(std::min<size_t>(num_blocks, reader.remaining() / kMinBlockEntryBytes));
    const size_t key_budget = kKeyBudgetBase + kKeyBudgetPerRegionByte * bytes.size();
    size_t key_bytes = 0;
    Bytes previous;
    for (uint32_t i = 0; i < num_blocks; ++i) {
        QUENDA_TRY_ASSIGN(KeyDelta delta, read_key_delta(reader));
        BlockIndexEntry entry;
        const size_t keep = delta.kept(previous.size());
        key_bytes += keep + delta.suffix.size();
        if (key_bytes > key_budget) {
            return err(IoError::owned(IoErrorKind::InvalidData,
                                      "SSTable block index keys exceed " + std::to_string(key_budget) + " bytes"));
        }
        entry.first_key.reserve(keep + delta.suffix.size());
        entry.first_key.assign(previous.begin(), previous.begin() + static_cast<ptrdiff_t>(keep));
        entry.first_key.insert(entry.first_key.end(), delta.suffix.begin(), delta.suffix.end());
        QUENDA_TRY_ASSIGN(entry.offset, reader.read_vint());
        QUENDA_TRY_ASSIGN(uint64_t length, reader.read_vint());
        entry.length = static_cast<uint32_t>(length);
        previous = entry.first_key;
        region.block_index.push_back(std::move(entry));
    }

    QUENDA_TRY_ASSIGN(uint32_t num_sparse, reader.read_u32());
    region.sparse_index.reserve(std::min<size_t>(num_sparse, reader.remaining() / kMinSparseEntryBytes));
    for (uint32_t i = 0; i < num_sparse; ++i) {
        QUENDA_TRY_ASSIGN(uint16_t key_len, reader.read_u16());
        QUENDA_TRY_ASSIGN(auto key, reader.read_bytes(key_len));
        SparseIndexEntry entry;
        entry.key.assign(key.begin(), key.end());
        QUENDA_TRY_ASSIGN(entry.block_idx, reader.read_u32());
        region.sparse_index.push_back(std::move(entry));
    }
    return region;
}

}  // namespace quenda::structures::sstable

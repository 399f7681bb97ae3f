// A decompressed term-dictionary block: entries in ascending key order, with
// nothing before, between or after them.
//
//   vint shared_prefix_len | vint suffix_len | suffix | TermInfo (term_info.h)
//
// An entry's key is the previous entry's key cut to shared_prefix_len bytes
// (or kept whole when shorter), then the suffix; the first entry starts from
// an empty key, so every block decodes on its own.
#include <algorithm>

#include "directories/byte_reader.h"
#include "structures/halving_search.h"
#include "structures/sstable_reader.h"
#include "structures/vint.h"

namespace quenda::structures::sstable {

// The plain scan: decode every entry in turn, reporting the first fault.
// Cached blocks that decode whole and sort are searched through their key
// index instead (term_block.h); this scan serves the others.
IoResult<std::optional<TermInfo>> AsyncSSTableReader::search_block(std::span<const uint8_t> block,
                                                                   std::span<const uint8_t> key) {
    ByteReader reader(block);
    Bytes current;
    while (!reader.empty()) {
        QUENDA_TRY_ASSIGN(uint64_t shared, read_vint(reader));
        QUENDA_TRY_ASSIGN(uint64_t suffix_len, read_vint(reader));
        current.resize(static_cast<size_t>(std::min<uint64_t>(shared, current.size())));
        QUENDA_TRY_ASSIGN(auto suffix, reader.read_bytes(suffix_len));
        current.insert(current.end(), suffix.begin(), suffix.end());
        // The value is decoded, and may fail, before the key is compared.
        QUENDA_TRY_ASSIGN(TermInfo value, TermInfo::read(reader));
        auto order = compare_keys(current, key);
        if (order == 0) return std::optional<TermInfo>(value);
        if (order > 0) break;
    }
    return std::optional<TermInfo>();
}

}  // namespace quenda::structures::sstable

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
namespace {

// One vint from [p, end) without building an error: false when malformed
// (the exact scan then reports it).
inline bool fast_vint(const uint8_t*& p, const uint8_t* end, uint64_t& out) {
    return ByteReader::decode_vint(p, end, out) == ByteReader::VintStatus::Ok;
}

// Steps over one TermInfo; false when it would fail to decode.
inline bool skip_term_info(const uint8_t*& p, const uint8_t* end) {
    if (p == end) return false;
    const uint8_t tag = *p++;
    if (tag == 0xFF) {
        if (end - p < 2) return false;
        const uint8_t data_len = p[1];
        p += 2;
        if (data_len > kInlineCapacity || static_cast<size_t>(end - p) < data_len) return false;
        p += data_len;
        return true;
    }
    if (tag == 0x00) {
        uint64_t v;
        return fast_vint(p, end, v) && fast_vint(p, end, v) && fast_vint(p, end, v);
    }
    return false;
}

enum class Scan { Found, Absent, Malformed };

// The scan of search_block without materialising keys. It tracks how many
// leading bytes the previous entry's key shares with the sought key and how
// the two compare; an entry that keeps no more than that shared part is then
// compared through its suffix alone, one that keeps more compares like the
// previous key. Any malformed entry stops it, and the exact scan reports it.
Scan fast_search(std::span<const uint8_t> block, std::span<const uint8_t> key, size_t& value_at) {
    const uint8_t* p = block.data();
    const uint8_t* const end = p + block.size();
    size_t prev_len = 0;   // length of the previous entry's key
    size_t matched = 0;    // common prefix of the previous key and `key`
    int prev_order = -1;   // previous key vs `key` (never 0 while scanning)
    while (p < end) {
        uint64_t shared = 0, suffix_len = 0;
        if (!fast_vint(p, end, shared) || !fast_vint(p, end, suffix_len)) return Scan::Malformed;
        if (suffix_len > static_cast<uint64_t>(end - p)) return Scan::Malformed;
        const size_t kept = static_cast<size_t>(std::min<uint64_t>(shared, prev_len));
        const uint8_t* suffix = p;
        p += suffix_len;
        const size_t entry_at = static_cast<size_t>(p - block.data());
        if (!skip_term_info(p, end)) return Scan::Malformed;

        int order;
        if (kept > matched) {
            // The kept part already holds the byte where the previous key
            // parted from `key`, so the order and common prefix carry over.
            order = prev_order;
        } else {
            size_t j = 0;
            const size_t n = static_cast<size_t>(suffix_len);
            while (j < n && kept + j < key.size() && suffix[j] == key[kept + j]) ++j;
            matched = kept + j;
            if (j == n) order = matched == key.size() ? 0 : -1;
            else if (kept + j == key.size()) order = 1;
            else order = suffix[j] < key[kept + j] ? -1 : 1;
        }
        prev_len = kept + static_cast<size_t>(suffix_len);
        if (order == 0) {
            value_at = entry_at;
            return Scan::Found;
        }
        if (order > 0) return Scan::Absent;
        prev_order = order;
    }
    return Scan::Absent;
}

// The exact scan: decodes every entry in turn, reporting the first fault.
IoResult<std::optional<TermInfo>> exact_search(std::span<const uint8_t> block, std::span<const uint8_t> key) {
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

}  // namespace

IoResult<std::optional<TermInfo>> AsyncSSTableReader::search_block(std::span<const uint8_t> block,
                                                                   std::span<const uint8_t> key) {
    size_t value_at = 0;
    switch (fast_search(block, key, value_at)) {
        case Scan::Found: {
            ByteReader reader(block.subspan(value_at));
            QUENDA_TRY_ASSIGN(TermInfo value, TermInfo::read(reader));
            return std::optional<TermInfo>(value);
        }
        case Scan::Absent:
            return std::optional<TermInfo>();
        case Scan::Malformed:
            break;
    }
    return exact_search(block, key);
}

}  // namespace quenda::structures::sstable

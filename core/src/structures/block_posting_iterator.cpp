#include "structures/block_posting_iterator.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "directories/byte_reader.h"


namespace quenda::structures::posting {

BlockPostingIterator::BlockPostingIterator(BlockPostingList owned) : list(std::move(owned)) {
    exhausted = list.skip.empty();
    if (!exhausted) load_block(0);
}

namespace {

// A vint from [p, end) as read_vint reads it; false where read_vint fails.
inline bool next_vint(const uint8_t*& p, const uint8_t* end, uint64_t& out) {
    return ByteReader::decode_vint(p, end, out) == ByteReader::VintStatus::Ok;
}

}  // namespace

void BlockPostingIterator::load_block(size_t index) {
    if (index >= list.skip.size()) {
        exhausted = true;
        return;
    }
    current_block = index;
    position = 0;

    const size_t offset = std::min<size_t>(list.skip[index].offset, list.data.size());
    const uint8_t* p = list.data.data() + offset;
    const uint8_t* const end = list.data.data() + list.data.size();

    uint64_t count = 0;
    if (!next_vint(p, end, count)) count = 0;
    if (count == 0) {
        block.clear();
        return;
    }
    // Every posting takes at least two bytes; an inflated count makes no more
    // room than the bytes can fill. Postings are written through a pointer and
    // the vector is cut to what was decoded.
    const size_t room = static_cast<size_t>(std::min<uint64_t>(count, static_cast<uint64_t>(end - p) / 2));
    block.resize(std::max<size_t>(room, 1));  // overwritten below, so not cleared first
    Posting* out = block.data();
    Posting* const out_end = out + block.size();

    // Both reads of a pair are attempted even when the first fails.
    uint64_t doc = 0, tf = 0;
    const bool doc_ok = next_vint(p, end, doc);
    const bool tf_ok = next_vint(p, end, tf);
    uint32_t running = 0;
    if (doc_ok && tf_ok) {
        running = static_cast<uint32_t>(doc);
        *out++ = {running, static_cast<uint32_t>(tf)};
    }
    // Once the bytes run out every later read fails, so nothing more can be
    // appended; `out` cannot pass `out_end`, as each posting used two bytes.
    for (uint64_t i = 1; i < count && p < end; ++i) {
        // Fast path: four gaps and frequencies below 128, one byte each.
        if (i + 4 <= count && end - p >= 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                const uint32_t d0 = running + p[0];
                const uint32_t d1 = d0 + p[2];
                const uint32_t d2 = d1 + p[4];
                const uint32_t d3 = d2 + p[6];
                out[0] = {d0, p[1]};
                out[1] = {d1, p[3]};
                out[2] = {d2, p[5]};
                out[3] = {d3, p[7]};
                running = d3;
                out += 4;
                p += 8;
                i += 3;
                continue;
            }
        }
        uint64_t delta = 0, freq = 0;
        const bool delta_ok = next_vint(p, end, delta);
        const bool freq_ok = next_vint(p, end, freq);
        if (!delta_ok || !freq_ok) continue;
        running += static_cast<uint32_t>(delta);
        *out++ = {running, static_cast<uint32_t>(freq)};
    }
    (void)out_end;
    block.resize(static_cast<size_t>(out - block.data()));
}

}  // namespace quenda::structures::posting

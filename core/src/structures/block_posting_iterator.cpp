#include "structures/block_posting_iterator.h"

#include <emmintrin.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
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
// One- and two-byte values, the usual gaps and frequencies, are decoded
// inline.
inline bool next_vint(const uint8_t*& p, const uint8_t* end, uint64_t& out) {
    if (end - p >= 2) {
        const uint8_t b0 = p[0];
        if (b0 < 0x80) {
            out = b0;
            p += 1;
            return true;
        }
        const uint8_t b1 = p[1];
        if (b1 < 0x80) {
            out = static_cast<uint64_t>(b0 & 0x7F) | (static_cast<uint64_t>(b1) << 7);
            p += 2;
            return true;
        }
    }
    return ByteReader::decode_vint(p, end, out) == ByteReader::VintStatus::Ok;
}

// Eight (gap, tf) pairs of one-byte vints, d0 t0 d1 t1 ... d7 t7, as eight
// postings: the documents are the running sums of the gaps (32-bit wrapping).
// Returns the output position after them.
inline Posting* decode_eight_short_pairs(__m128i bytes, uint32_t& running, Posting* out) {
    const __m128i low_bytes = _mm_set1_epi16(0x00FF);
    const __m128i zero = _mm_setzero_si128();
    const __m128i gaps16 = _mm_and_si128(bytes, low_bytes);
    const __m128i tfs16 = _mm_srli_epi16(bytes, 8);

    __m128i docs_lo = _mm_unpacklo_epi16(gaps16, zero);  // gaps 0..3 as u32
    __m128i docs_hi = _mm_unpackhi_epi16(gaps16, zero);  // gaps 4..7
    // Prefix sums within each half, then carry the running document in.
    docs_lo = _mm_add_epi32(docs_lo, _mm_slli_si128(docs_lo, 4));
    docs_lo = _mm_add_epi32(docs_lo, _mm_slli_si128(docs_lo, 8));
    docs_hi = _mm_add_epi32(docs_hi, _mm_slli_si128(docs_hi, 4));
    docs_hi = _mm_add_epi32(docs_hi, _mm_slli_si128(docs_hi, 8));
    docs_lo = _mm_add_epi32(docs_lo, _mm_set1_epi32(static_cast<int>(running)));
    docs_hi = _mm_add_epi32(docs_hi, _mm_shuffle_epi32(docs_lo, _MM_SHUFFLE(3, 3, 3, 3)));
    running = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(docs_hi, _MM_SHUFFLE(3, 3, 3, 3))));

    const __m128i tfs_lo = _mm_unpacklo_epi16(tfs16, zero);
    const __m128i tfs_hi = _mm_unpackhi_epi16(tfs16, zero);
    // (doc, tf) pairs side by side, as a Posting lays them out.
    static_assert(sizeof(Posting) == 8 && offsetof(Posting, first) == 0 && offsetof(Posting, second) == 4);
    __m128i* dst = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(dst + 0, _mm_unpacklo_epi32(docs_lo, tfs_lo));
    _mm_storeu_si128(dst + 1, _mm_unpackhi_epi32(docs_lo, tfs_lo));
    _mm_storeu_si128(dst + 2, _mm_unpacklo_epi32(docs_hi, tfs_hi));
    _mm_storeu_si128(dst + 3, _mm_unpackhi_epi32(docs_hi, tfs_hi));
    return out + 8;
}

}  // namespace

void BlockPostingIterator::load_block(size_t index) {
    if (index >= list.skip.size()) {
        exhausted = true;
        return;
    }
    current_block = index;
    position = 0;
    decode_block(list, index, block);
}

void decode_block(const BlockPostingList& list, size_t index, std::vector<Posting>& block) {
    block.resize(decode_into(list, index, block, 0));
}

size_t decode_into(const BlockPostingList& list, size_t index, std::vector<Posting>& block, size_t at) {
    const size_t offset = std::min<size_t>(list.skip[index].offset, list.data.size());
    const uint8_t* p = list.data.data() + offset;
    const uint8_t* const end = list.data.data() + list.data.size();

    uint64_t count = 0;
    if (!next_vint(p, end, count)) count = 0;
    if (count == 0) return at;
    // Every posting takes at least two bytes; an inflated count makes no more
    // room than the bytes can fill. Postings are written through a pointer
    // into room made beforehand, which the caller cuts to what was decoded.
    const size_t room = static_cast<size_t>(std::min<uint64_t>(count, static_cast<uint64_t>(end - p) / 2));
    if (block.size() < at + std::max<size_t>(room, 1))
        block.resize(std::max(at + std::max<size_t>(room, 1), at == 0 ? size_t{0} : 2 * block.size()));
    Posting* const first = block.data() + at;
    Posting* out = first;
    [[maybe_unused]] Posting* const out_end = block.data() + block.size();

    // Both reads of a pair are attempted even when the first fails.
    uint64_t doc = 0, tf = 0;
    const bool doc_ok = next_vint(p, end, doc);
    const bool tf_ok = next_vint(p, end, tf);
    uint32_t running = 0;
    if (doc_ok && tf_ok) {
        running = static_cast<uint32_t>(doc);
        assert(out < out_end);
        *out++ = {running, static_cast<uint32_t>(tf)};
    }
    // Once the bytes run out every later read fails, so nothing more can be
    // appended; `out` stays within the room made, as each posting used two bytes.
    for (uint64_t i = 1; i < count && p < end; ++i) {
        // Fast path: eight gaps and frequencies below 128, one byte each.
        if (i + 8 <= count && end - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            if (_mm_movemask_epi8(bytes) == 0) {
                assert(out_end - out >= 8);
                out = decode_eight_short_pairs(bytes, running, out);
                p += 16;
                i += 7;
                continue;
            }
        }
        // Four such pairs, when eight were not all short.
        if (i + 4 <= count && end - p >= 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                const uint32_t d0 = running + p[0];
                const uint32_t d1 = d0 + p[2];
                const uint32_t d2 = d1 + p[4];
                const uint32_t d3 = d2 + p[6];
                assert(out_end - out >= 4);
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
        assert(out < out_end);
        *out++ = {running, static_cast<uint32_t>(freq)};
    }
    return at + static_cast<size_t>(out - first);
}

bool decode_checked(const BlockPostingList& list, std::vector<Posting>& out, uint32_t& max_tf) {
    // Room for the postings the list counts, no more than its bytes can hold
    // (two a posting); more is made as blocks need it.
    out.resize(std::min<size_t>(list.doc_count, list.data.size() / 2) + 1);
    size_t size = 0;
    bool is_set = true;
    uint32_t highest_tf = 0;
    for (size_t i = 0; i < list.skip.size() && is_set; ++i) {
        const size_t start = size;
        size = decode_into(list, i, out, start);
        // Seek picks blocks by last_doc alone: it must be the block's own.
        if (size == start || out[size - 1].first != list.skip[i].last_doc) is_set = false;
        // Without early exits, so that the loop runs several postings a step.
        bool descends = false;
        for (size_t j = start == 0 ? 1 : start; j < size; ++j) descends |= out[j - 1].first >= out[j].first;
        for (size_t j = start; j < size; ++j) highest_tf = std::max(highest_tf, out[j].second);
        is_set = is_set && !descends;
    }
    out.resize(size);
    max_tf = highest_tf;
    return is_set && (out.empty() || out.back().first != UINT32_MAX);
}

}  // namespace quenda::structures::posting

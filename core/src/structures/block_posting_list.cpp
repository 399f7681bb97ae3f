/*
 * Reads one term's posting list from its stored layout, and builds one from postings given in
 * ascending document order. deserialize takes the fields in layout order and stops at the first
 * that is cut short. from_posting_list cuts the postings into runs of kBlockSize and writes, per
 * run, a skip entry and then the run's vint count and its (doc, tf) pairs into data.
 */
#include "structures/block_posting_list.h"

#include <algorithm>

namespace quenda::structures::posting {
namespace {

// The three u32 fields of one skip entry.
constexpr size_t kSkipEntryBytes = 12;

// Seven bits per byte, lowest group first, high bit set on every byte but the last; for example
// 300 becomes 0xAC, 0x02.
void write_vint(Bytes& out, uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<uint8_t>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value));
}

}  // namespace

IoResult<BlockPostingList> BlockPostingList::deserialize(ByteReader& reader) {
    BlockPostingList list;
    QUENDA_TRY_ASSIGN(list.doc_count, reader.read_u32());
    QUENDA_TRY_ASSIGN(uint32_t num_blocks, reader.read_u32());
    // The count is untrusted: reserve only what the remaining bytes can hold.
    list.skip.reserve(std::min<size_t>(num_blocks, reader.remaining() / kSkipEntryBytes));
    for (uint32_t i = 0; i < num_blocks; ++i) {
        SkipEntry entry;
        QUENDA_TRY_ASSIGN(entry.first_doc, reader.read_u32());
        QUENDA_TRY_ASSIGN(entry.last_doc, reader.read_u32());
        QUENDA_TRY_ASSIGN(entry.offset, reader.read_u32());
        list.skip.push_back(entry);
    }
    QUENDA_TRY_ASSIGN(uint32_t data_len, reader.read_u32());
    QUENDA_TRY_ASSIGN(auto data, reader.read_bytes(data_len));
    list.data.assign(data.begin(), data.end());
    return list;
}

BlockPostingList BlockPostingList::from_posting_list(std::span<const Posting> postings) {
    BlockPostingList list;
    list.doc_count = static_cast<uint32_t>(postings.size());
    // Rounded-up division: 300 postings give 3 blocks of 128, 128 and 44.
    list.skip.reserve((postings.size() + kBlockSize - 1) / kBlockSize);
    for (size_t start = 0; start < postings.size(); start += kBlockSize) {
        auto run = postings.subspan(start, std::min(kBlockSize, postings.size() - start));
        // The offset is taken before the block's count is written, so it points at that count.
        list.skip.push_back({run.front().first, run.back().first, static_cast<uint32_t>(list.data.size())});
        write_vint(list.data, run.size());
        // Reset for each block, so every block decodes without the ones before it.
        uint32_t previous = 0;
        for (size_t i = 0; i < run.size(); ++i) {
            auto [doc, tf] = run[i];
            // The first document id of a block is stored absolute, each later one as the
            // difference from the previous id.
            write_vint(list.data, i == 0 ? doc : static_cast<uint32_t>(doc - previous));
            write_vint(list.data, tf);
            previous = doc;
        }
    }
    return list;
}

}  // namespace quenda::structures::posting

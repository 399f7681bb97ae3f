#include "structures/block_posting_iterator.h"

#include <algorithm>
#include <utility>

#include "directories/byte_reader.h"
#include "structures/vint.h"

namespace quenda::structures::posting {

BlockPostingIterator::BlockPostingIterator(BlockPostingList owned) : list(std::move(owned)) {
    exhausted = list.skip.empty();
    if (!exhausted) load_block(0);
}

void BlockPostingIterator::load_block(size_t index) {
    if (index >= list.skip.size()) {
        exhausted = true;
        return;
    }
    current_block = index;
    position = 0;

    std::span<const uint8_t> data(list.data);
    size_t offset = std::min<size_t>(list.skip[index].offset, data.size());
    ByteReader reader(data.subspan(offset));

    auto count_read = read_vint(reader);
    uint64_t count = count_read ? *count_read : 0;
    block.clear();
    if (count == 0) return;
    // Every posting takes at least two bytes; an inflated count reserves no more.
    block.reserve(static_cast<size_t>(std::min<uint64_t>(count, reader.remaining() / 2)));

    // Both reads of a pair are attempted even when the first fails.
    auto doc = read_vint(reader);
    auto tf = read_vint(reader);
    uint32_t running = 0;
    if (doc && tf) {
        running = static_cast<uint32_t>(*doc);
        block.emplace_back(running, static_cast<uint32_t>(*tf));
    }
    // Once the reader is empty every later read fails, so nothing more can be
    // appended.
    for (uint64_t i = 1; i < count && !reader.empty(); ++i) {
        auto delta = read_vint(reader);
        auto freq = read_vint(reader);
        if (!delta || !freq) continue;
        running += static_cast<uint32_t>(*delta);
        block.emplace_back(running, static_cast<uint32_t>(*freq));
    }
}

}  // namespace quenda::structures::posting

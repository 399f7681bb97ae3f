// A cursor over one posting list that decodes one block at a time (the block
// encoding is drawn in block_posting_list.h). The term scorer owns it, reads
// and moves its fields directly and calls load_block to step to another
// block; this type only knows how to decode a block.
#pragma once

#include <cstddef>
#include <vector>

#include "structures/block_posting_list.h"

namespace quenda::structures::posting {

class BlockPostingIterator {
public:
    // Takes the list over; loads block 0, or starts exhausted when there is
    // no block.
    explicit BlockPostingIterator(BlockPostingList list);

    // Decodes block `index` into `block` (current_block = index, position = 0),
    // or sets `exhausted` when there is no such block and changes nothing else.
    // Never fails: an unreadable count gives an empty block, an unreadable
    // pair is skipped.
    void load_block(size_t index);

    BlockPostingList list;
    std::vector<Posting> block;  // postings of the current block, reused across blocks
    size_t current_block = 0;
    size_t position = 0;
    bool exhausted = false;  // once set, never cleared
};

}  // namespace quenda::structures::posting

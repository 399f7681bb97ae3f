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

// Decodes block `index` (below the number of blocks) of `list` into `block`,
// replacing what it held, exactly as load_block does.
void decode_block(const BlockPostingList& list, size_t index, std::vector<Posting>& block);

// The same decode written into `block` from `at` on, making room as needed;
// returns the end of what was decoded (what lies past it is not a posting).
size_t decode_into(const BlockPostingList& list, size_t index, std::vector<Posting>& block, size_t at);

// Whether `list` reads as a sorted set, with every posting in block order in
// `out` and the largest term frequency among them in `max_tf` when it does
// (when it does not, `out` holds what came before the first fault). A sorted set: every block decodes to at least one
// posting, its last id is the one its skip entry names, and ids strictly ascend within and across blocks, all below
// 2^32 - 1. A cursor over such a list that only moves forward finds each id where a set would have it (the skip
// entries' first ids are never read).
bool decode_checked(const BlockPostingList& list, std::vector<Posting>& out, uint32_t& max_tf);

}  // namespace quenda::structures::posting

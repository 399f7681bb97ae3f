// TermLookup: one posting lookup (AsyncSegmentReader::get_postings) in steps,
// so that whoever makes it chooses when its reads happen. The steps, and the
// debug lines the lookup writes, are written here once:
//
//   1. (constructor) Build the key, and find the one dictionary block that
//      may hold it (the bloom filter and the indexes, in memory). None: the
//      term is absent. A cached block is searched at once.
//   2. (take_block) Otherwise the lookup waits for that block, from the
//      cache or read and cached, and searches it. A value holding its
//      postings inline is decoded when the answer is taken; one naming a
//      range of ".post" has the range checked against the file's size.
//   3. (finish) The lookup then waits for the bytes of that range, and the
//      list is parsed from them.
//
// get_postings makes each read as soon as the lookup waits for it, on the
// calling thread: a lookup fetched alone. A posting fetch starts the reads of
// many lookups side by side and hands each lookup its own (posting_fetch.h).
// Either way a lookup reads the same bytes and gives the same answer, error
// included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "directories/byte_range.h"
#include "directories/owned_bytes.h"
#include "dsl/schema.h"
#include "error/error.h"
#include "structures/block_posting_list.h"
#include "structures/term_block.h"
#include "structures/term_dictionary.h"
#include "structures/term_info.h"

namespace quenda::segment {

// What a lookup answers: an error, nothing when the segment lacks the term,
// or the term's whole posting list.
using PostingsAnswer = EngineResult<std::optional<structures::posting::BlockPostingList>>;

class TermLookup {
public:
    // What the lookup waits for before its next step.
    enum class Waits : uint8_t {
        kNothing,   // answer() gives the answer
        kBlock,     // dictionary block block(), for take_block()
        kPostings,  // the bytes of postings_range() of ".post", for finish()
    };

    // Step 1 of the lookup of `term` in `field` in a segment's dictionary,
    // its ".post" file being `postings_size` bytes long.
    TermLookup(const structures::sstable::AsyncSSTableReader& dictionary, uint64_t postings_size, dsl::Field field,
               std::span<const uint8_t> term);

    Waits waits() const noexcept;
    size_t block() const { return std::get<BlockWait>(state_).block_idx; }
    WideRange postings_range() const { return std::get<WideRange>(state_); }

    // Step 2, with the block the lookup waits for as the dictionary's cache
    // or a read and decompression gave it (or their error).
    void take_block(const IoResult<std::shared_ptr<const structures::sstable::TermBlock>>& block);

    // The answer, once the lookup waits for nothing (only then).
    PostingsAnswer answer() const;
    // Step 3, with the bytes read of postings_range() (or the read's error):
    // the answer.
    static PostingsAnswer finish(IoResult<OwnedBytes> read);

private:
    struct Absent {};
    struct BlockWait {
        size_t block_idx;
        Bytes key;
    };

    // What the dictionary search of the key gave.
    void take_value(IoResult<std::optional<structures::sstable::TermInfo>> value);

    uint64_t postings_size_;
    // Absent: the segment lacks the term. TermInfo: found, postings inline.
    // WideRange: found, postings in ".post". Error: the lookup failed (kept
    // aside, so that a fetch of many lookups keeps each small).
    std::variant<Absent, BlockWait, structures::sstable::TermInfo, WideRange, std::unique_ptr<const Error>> state_;
};

}  // namespace quenda::segment

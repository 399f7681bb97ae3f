// ".post": one posting list from the front of the input, walked by a term
// scorer with advance to its end and by another with its block walk (the two
// must agree), then by a third scorer driven by the bytes
// after the list: each 4-byte group is a seek target, or an advance when its
// low bit is set.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "directories/byte_reader.h"
#include "query/term.h"
#include "require.h"
#include "structures/block_posting_iterator.h"
#include "structures/block_posting_list.h"

namespace {
constexpr size_t kMaxInput = size_t{1} << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quenda;
    using query::TERMINATED;
    if (size > kMaxInput) return -1;
    ByteReader reader({data, size});
    auto list = structures::posting::BlockPostingList::deserialize(reader);
    if (!list) {
        fuzz::require(list.error().display() == "failed to fill whole buffer", "a posting list refused oddly");
        return 0;
    }

    // Every block decodes, in any order.
    structures::posting::BlockPostingIterator blocks(*list);
    for (size_t i = list->skip.size(); i-- > 0;) blocks.load_block(i);
    blocks.load_block(list->skip.size());
    fuzz::require(blocks.exhausted, "loading past the last block does not exhaust");

    query::TermScorer walk(*list, 1.5f, 3.0f);
    std::vector<std::pair<query::DocId, float>> walked;
    for (query::DocId doc = walk.doc(); doc != TERMINATED; doc = walk.advance()) {
        fuzz::require(walk.doc() == doc, "advance and doc disagree");
        walked.emplace_back(doc, walk.score());
    }
    query::TermScorer blocks_walk(*list, 1.5f, 3.0f);
    size_t visited = 0;
    bool same = true;
    blocks_walk.for_each_remaining([&](query::DocId doc, float score) {
        same = same && visited < walked.size() && walked[visited].first == doc && std::bit_cast<uint32_t>(walked[visited].second) == std::bit_cast<uint32_t>(score);
        ++visited;
    });
    fuzz::require(same && visited == walked.size(), "the block walk and the cursor walk disagree");
    fuzz::require(blocks_walk.iterator.position == walk.iterator.position &&
                      blocks_walk.iterator.current_block == walk.iterator.current_block &&
                      blocks_walk.iterator.exhausted == walk.iterator.exhausted,
                  "the block walk stops elsewhere");
    if (walk.iterator.exhausted) {
        fuzz::require(walk.advance() == TERMINATED && walk.seek(0) == TERMINATED, "an exhausted scorer moved");
    }

    query::TermScorer seeker(std::move(*list), -0.5f, 0.0f);
    ByteReader script(reader.rest());
    while (auto word = script.read_u32()) {
        const uint32_t target = *word;
        const query::DocId got = (target & 1) ? seeker.advance() : seeker.seek(target);
        fuzz::require(got == seeker.doc(), "a move and doc disagree");
        if (!(target & 1)) fuzz::require(got == TERMINATED || got >= target, "seek landed before its target");
        (void)seeker.score();
    }
    return 0;
}

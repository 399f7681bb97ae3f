// ".post": one posting list from the front of the input, walked by a term
// scorer with advance to its end and by another with its block walk (the two
// must agree), its best hits kept by the collector's steps and by the term
// scorer's own way (the same), then by a third scorer driven by the bytes
// after the list beside the seek's written steps: each 4-byte group is a seek
// target, or an advance when its low bit is set.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "directories/byte_reader.h"
#include "query/collector.h"
#include "query/term.h"
#include "require.h"
#include "structures/block_posting_iterator.h"
#include "structures/block_posting_list.h"

namespace {
constexpr size_t kMaxInput = size_t{1} << 20;

using quenda::structures::posting::BlockPostingIterator;

// seek's written steps on a cursor of its own: the skip entries scanned one by
// one from the first block; after running off a block that promised the
// target, the scan goes on from the block just loaded.
quenda::query::DocId stepwise_seek(BlockPostingIterator& it, quenda::query::DocId target) {
    if (it.exhausted) return quenda::query::TERMINATED;
    size_t from = 0;
    for (;;) {
        size_t found = from;
        while (found < it.list.skip.size() && it.list.skip[found].last_doc < target) ++found;
        if (found == it.list.skip.size()) {
            it.exhausted = true;
            return quenda::query::TERMINATED;
        }
        if (found != it.current_block) it.load_block(found);
        for (; it.position < it.block.size(); ++it.position) {
            if (it.block[it.position].first >= target) return it.block[it.position].first;
        }
        it.load_block(it.current_block + 1);
        if (it.exhausted) return quenda::query::TERMINATED;
        from = it.current_block;
    }
}

quenda::query::DocId stepwise_advance(BlockPostingIterator& it) {
    if (it.exhausted) return quenda::query::TERMINATED;
    if (++it.position < it.block.size()) return it.block[it.position].first;
    it.load_block(it.current_block + 1);
    if (it.exhausted || it.position >= it.block.size()) return quenda::query::TERMINATED;
    return it.block[it.position].first;
}

// The hits a collector keeps, sorted, as (id, score bits).
std::vector<std::pair<quenda::query::DocId, uint32_t>> sorted_bits(quenda::query::TopKCollector collector) {
    std::vector<std::pair<quenda::query::DocId, uint32_t>> out;
    for (const auto& h : std::move(collector).into_sorted_results())
        out.emplace_back(h.doc_id, std::bit_cast<uint32_t>(h.score));
    return out;
}
}  // namespace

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
        same = same && visited < walked.size() && walked[visited].first == doc &&
               std::bit_cast<uint32_t>(walked[visited].second) == std::bit_cast<uint32_t>(score);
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

    // Enough hits kept for the term scorer to keep them its own way when the
    // ids ascend, and to start over when they do not.
    for (const float idf : {1.5f, -0.5f}) {
        query::TopKCollector by_steps(40), own_way(40);
        query::TermScorer a(*list, idf, 3.0f), b(*list, idf, 3.0f);
        for (query::DocId doc = a.doc(); doc != TERMINATED; doc = a.advance()) by_steps.collect(doc, a.score());
        b.collect_remaining(own_way);
        fuzz::require(sorted_bits(std::move(by_steps)) == sorted_bits(std::move(own_way)),
                      "the term scorer's own collection keeps other hits");
    }

    query::TermScorer seeker(*list, -0.5f, 0.0f);
    BlockPostingIterator steps(std::move(*list));
    ByteReader script(reader.rest());
    while (auto word = script.read_u32()) {
        const uint32_t target = *word;
        const query::DocId got = (target & 1) ? seeker.advance() : seeker.seek(target);
        const query::DocId want = (target & 1) ? stepwise_advance(steps) : stepwise_seek(steps, target);
        fuzz::require(got == seeker.doc(), "a move and doc disagree");
        if (!(target & 1)) fuzz::require(got == TERMINATED || got >= target, "seek landed before its target");
        fuzz::require(got == want && seeker.iterator.current_block == steps.current_block &&
                          seeker.iterator.position == steps.position && seeker.iterator.exhausted == steps.exhausted,
                      "a move differs from its written steps");
        (void)seeker.score();
    }
    return 0;
}

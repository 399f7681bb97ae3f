// Boolean walks over posting lists whose documents are out of order, as a
// damaged ".post" file can hold them: a term scorer may then step back to an
// earlier block, yet every walk must end and its matches must ascend.
// Found by fuzzing a whole segment (the first case hung in the scorer's
// constructor).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "query/boolean.h"
#include "query/term.h"
#include "structures/block_posting_list.h"
#include "support/fixtures.h"

namespace quenda::query {
namespace {

using structures::posting::BlockPostingList;

// One block per document, in the order given, each skip entry naming its
// block's document as first and last.
BlockPostingList one_block_each(const std::vector<uint32_t>& docs) {
    BlockPostingList list;
    quenda::testing::ByteBuilder data;
    for (uint32_t doc : docs) {
        list.skip.push_back({doc, doc, static_cast<uint32_t>(data.size())});  // first, last, offset
        data.vint(1).vint(doc).vint(1);                                         // count, doc, tf
    }
    list.data = data.build();
    list.doc_count = static_cast<uint32_t>(docs.size());
    return list;
}

// One block holding the documents in the order given.
BlockPostingList one_block(const std::vector<uint32_t>& docs) {
    BlockPostingList list;
    quenda::testing::ByteBuilder data;
    data.vint(docs.size());
    uint32_t previous = 0;
    for (uint32_t doc : docs) {
        data.vint(doc - previous).vint(1);  // delta, tf
        previous = doc;
    }
    list.skip.push_back({docs.front(), docs.back(), 0});
    list.data = data.build();
    list.doc_count = static_cast<uint32_t>(docs.size());
    return list;
}

std::vector<std::unique_ptr<Scorer>> terms(std::vector<BlockPostingList> lists) {
    std::vector<std::unique_ptr<Scorer>> out;
    for (auto& l : lists) out.push_back(std::make_unique<TermScorer>(std::move(l), 1.0f, 1.0f));
    return out;
}

TEST(BooleanUnorderedPostings, WalksEndWithAscendingMatches) {
    struct Case {
        const char* name;
        std::vector<BlockPostingList> must, should, must_not;
        std::vector<DocId> expected;
    };
    Case cases[] = {
        // Excluding 2 advances the must scorer to 1, whose seek went back to 2.
        {"must, excluded, then an earlier block", {one_block_each({0, 2, 1})}, {}, {one_block({0, 2})}, {}},
        // Advancing from 5 reaches 3, whose seek went back to 5.
        {"must alone returns to an earlier block", {one_block_each({5, 3, 8})}, {}, {}, {5, 8}},
        // From 2 the should scorer advances to 1, excluded; its seek to 2 went
        // back to the first block and matched 2 again.
        {"should revisits its match", {}, {one_block_each({2, 1})}, {one_block_each({1, 3})}, {2}},
    };
    for (auto& c : cases) {
        BooleanScorer s(terms(std::move(c.must)), terms(std::move(c.should)), terms(std::move(c.must_not)));
        std::vector<DocId> walked;
        for (DocId d = s.doc(); d != TERMINATED && walked.size() < 10; d = s.advance()) walked.push_back(d);
        EXPECT_EQ(walked, c.expected) << c.name;
        EXPECT_EQ(s.doc(), TERMINATED) << c.name;
    }
}

}  // namespace
}  // namespace quenda::query

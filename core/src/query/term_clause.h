// A boolean query's clause when it is a term scorer: called directly rather
// than through the Scorer interface, its scores looked up by term frequency.
#pragma once

#include "query/bm25.h"
#include "query/term.h"

namespace quenda::query {

struct TermClause {
    TermScorer* scorer;
    mutable Bm25Memo memo;  // the scorer's score() by term frequency, filled in as asked for
};

}  // namespace quenda::query

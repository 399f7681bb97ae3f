/*
 * OnDemandPostings passes each lookup straight to its segment's reader, reading when the scorer
 * asks.
 */
#include "segment/posting_source.h"

#include "segment/segment_reader.h"

namespace quenda::segment {

PostingsAnswer OnDemandPostings::get_postings(dsl::Field field, std::span<const uint8_t> term) {
    return reader().get_postings(field, term);
}

}  // namespace quenda::segment

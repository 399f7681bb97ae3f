// "segments.json": the segment ids of the index, in segment order.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dsl/json_error.h"
#include "error/result.h"

namespace quenda::dsl {

// Reads one JSON array of strings, the texts as written (not yet checked as
// segment ids); nothing but whitespace may surround it.
Result<std::vector<std::string>, JsonError> read_segment_list(std::span<const uint8_t> bytes);

}  // namespace quenda::dsl

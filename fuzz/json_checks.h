// What every JSON reader's failure must carry: its position, repeated at the
// end of the message.
#pragma once

#include <string>

#include "dsl/json_error.h"
#include "require.h"

namespace quenda::fuzz {

inline void check_json_error(const dsl::JsonError& error) {
    const std::string tail = " at line " + std::to_string(error.line) + " column " + std::to_string(error.column);
    require(error.line >= 1, "a JSON error without a line");
    require(error.message.size() > tail.size() && error.message.ends_with(tail),
            "a JSON error message without its position");
}

}  // namespace quenda::fuzz

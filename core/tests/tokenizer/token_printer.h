// Readable failure output for tokens.
#pragma once

#include <gtest/gtest.h>

#include <ostream>

#include "tokenizer/token.h"

namespace quenda::tokenizer {

inline void PrintTo(const Token& t, std::ostream* os) {
    *os << "{" << testing::PrintToString(t.text) << ", " << t.offset_from << ".." << t.offset_to << ", pos "
        << t.position << "}";
}

}  // namespace quenda::tokenizer

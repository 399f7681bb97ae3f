// Token: one word of a tokenizer's output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quenda::tokenizer {

struct Token {
    std::string text;        // as emitted: unchanged, cleaned and lowercased, or stemmed
    size_t offset_from = 0;  // byte offset of the word's first byte in the input
    size_t offset_to = 0;    // offset_from plus the word's byte length in the input
    uint32_t position = 0;   // index among the tokens emitted, from 0

    friend bool operator==(const Token&, const Token&) = default;
};

}  // namespace quenda::tokenizer

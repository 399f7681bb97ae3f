/*
 * Splits text on Unicode white space and emits each word unchanged as a token, with its byte span
 * and a position counting up from zero.
 */
#include "tokenizer/simple_tokenizer.h"

#include "tokenizer/split_whitespace.h"

namespace quenda::tokenizer {

std::vector<Token> SimpleTokenizer::tokenize(std::string_view text) const {
    std::vector<Token> tokens;
    uint32_t position = 0;
    for (const auto& [offset, word] : split_whitespace_with_offsets(text)) {
        tokens.push_back(Token{std::string(word), offset, offset + word.size(), position++});
    }
    return tokens;
}

std::unique_ptr<TokenizerClone> SimpleTokenizer::clone_box() const { return std::make_unique<SimpleTokenizer>(); }

}  // namespace quenda::tokenizer

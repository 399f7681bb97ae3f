/*
 * Splits text at white space, cleans each word with clean_word, and stems what remains in the
 * tokenizer's language.
 */
#include "tokenizer/stemmer_tokenizer.h"

#include "tokenizer/lowercase_tokenizer.h"
#include "tokenizer/split_whitespace.h"
#include "tokenizer/stemmer.h"

namespace quenda::tokenizer {

std::vector<Token> StemmerTokenizer::tokenize(std::string_view text) const {
    std::vector<Token> tokens;
    uint32_t position = 0;
    for (const auto& [offset, word] : split_whitespace_with_offsets(text)) {
        const std::string cleaned = clean_word(word);
        // Positions advance only for kept words, so they stay dense; offsets span the raw word,
        // not the cleaned text.
        if (cleaned.empty()) continue;
        tokens.push_back(Token{stem_word(algorithm_, cleaned), offset, offset + word.size(), position++});
    }
    return tokens;
}

std::unique_ptr<TokenizerClone> StemmerTokenizer::clone_box() const {
    return std::make_unique<StemmerTokenizer>(algorithm_);
}

}  // namespace quenda::tokenizer

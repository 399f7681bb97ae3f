// LowercaseTokenizer: every white-space word reduced to its letters and
// digits, lowercased; a word with none left gives no token and no position.
#pragma once

#include <string>
#include <string_view>

#include "tokenizer/tokenizer.h"

namespace quenda::tokenizer {

// The word's alphanumeric characters, each replaced by its context-free full
// lowercase mapping (the mapping's output is not tested again).
std::string clean_word(std::string_view word);

class LowercaseTokenizer final : public TokenizerClone {
public:
    // One token per word that keeps a character; offsets span the whole
    // word as it stood, removed characters included.
    std::vector<Token> tokenize(std::string_view text) const override;
    std::unique_ptr<TokenizerClone> clone_box() const override;
};

}  // namespace quenda::tokenizer

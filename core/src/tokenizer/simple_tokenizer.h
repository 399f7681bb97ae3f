// SimpleTokenizer: every white-space word, unchanged.
#pragma once

#include "tokenizer/tokenizer.h"

namespace quenda::tokenizer {

class SimpleTokenizer final : public TokenizerClone {
public:
    // One token per word with its text copied as it stands.
    std::vector<Token> tokenize(std::string_view text) const override;
    std::unique_ptr<TokenizerClone> clone_box() const override;
};

}  // namespace quenda::tokenizer

// StemmerTokenizer: the lowercasing tokenizer's words, each reduced to its
// Snowball stem in one language. Offsets and positions are the lowercasing
// tokenizer's.
#pragma once

#include "tokenizer/stemmer_language.h"
#include "tokenizer/tokenizer.h"

namespace quenda::tokenizer {

class StemmerTokenizer final : public TokenizerClone {
public:
    explicit StemmerTokenizer(StemmerLanguage algorithm) : algorithm_(algorithm) {}

    StemmerLanguage algorithm() const { return algorithm_; }

    // One token per word that keeps a letter or digit; its text is the stem.
    std::vector<Token> tokenize(std::string_view text) const override;
    std::unique_ptr<TokenizerClone> clone_box() const override;

private:
    StemmerLanguage algorithm_;
};

}  // namespace quenda::tokenizer

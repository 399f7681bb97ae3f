// The tokenizer interfaces. A tokenizer is immutable once made and keeps no
// state between calls, so one tokenizer may serve any number of threads.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "tokenizer/token.h"

namespace quenda::tokenizer {

class Tokenizer {
public:
    virtual ~Tokenizer() = default;

    // The tokens of a text, in text order. Never fails.
    virtual std::vector<Token> tokenize(std::string_view text) const = 0;
};

// A tokenizer that can be held as an owned object of varying kind.
class TokenizerClone : public Tokenizer {
public:
    // An independent copy of this tokenizer.
    virtual std::unique_ptr<TokenizerClone> clone_box() const = 0;
};

}  // namespace quenda::tokenizer

// StopWordTokenizer: runs an inner tokenizer and drops the tokens whose text
// is one of a language's stop words, spelled exactly as the list spells them.
// Kept tokens keep their offsets and positions, so a gap stays where a stop
// word was.
#pragma once

#include <concepts>
#include <memory>
#include <string>
#include <string_view>

#include "tokenizer/stemmer_language.h"
#include "tokenizer/stop_word_set.h"
#include "tokenizer/tokenizer.h"

namespace quenda::tokenizer {

// The ISO 639-1 code of the stop-word list a language takes; empty for
// arabic, danish, dutch, swedish, tamil and turkish, which have none here.
std::string_view stop_word_list_code(StemmerLanguage language);

class StopWordTokenizer final : public TokenizerClone {
public:
    using WordSet = StopWordSet;

    // Wraps `inner` with the language's stop words; a language without a
    // list gets an empty set and drops nothing.
    template <std::derived_from<TokenizerClone> Inner>
    StopWordTokenizer(Inner inner, StemmerLanguage language)
        : StopWordTokenizer(std::make_unique<Inner>(std::move(inner)), language) {}

    // A copy with its own inner tokenizer; the set refers to the same
    // immutable compiled-in list.
    StopWordTokenizer(const StopWordTokenizer& other);
    StopWordTokenizer(StopWordTokenizer&&) noexcept = default;
    StopWordTokenizer& operator=(const StopWordTokenizer&) = delete;
    StopWordTokenizer& operator=(StopWordTokenizer&&) = delete;

    const WordSet& stop_words() const { return stop_words_; }

    // The inner tokenizer's tokens that are not stop words, in order.
    std::vector<Token> tokenize(std::string_view text) const override;
    std::unique_ptr<TokenizerClone> clone_box() const override;

private:
    StopWordTokenizer(std::unique_ptr<TokenizerClone> inner, StemmerLanguage language);

    WordSet stop_words_;
    std::unique_ptr<TokenizerClone> inner_;  // null only once moved from
};

}  // namespace quenda::tokenizer

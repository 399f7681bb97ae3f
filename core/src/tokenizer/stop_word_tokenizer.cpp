/*
 * Maps a language to its stop-word list code and filters an inner tokenizer's output against that
 * list. The wrapper owns its inner tokenizer; copying it clones the inner one through clone_box,
 * while the set keeps pointing at the shared compiled-in list.
 */
#include "tokenizer/stop_word_tokenizer.h"

#include <algorithm>

#include "tokenizer/stop_words_data.h"

namespace quenda::tokenizer {

std::string_view stop_word_list_code(StemmerLanguage language) {
    switch (language) {
        case StemmerLanguage::English: return "en";
        case StemmerLanguage::Finnish: return "fi";
        case StemmerLanguage::French: return "fr";
        case StemmerLanguage::German: return "de";
        case StemmerLanguage::Greek: return "el";
        case StemmerLanguage::Hungarian: return "hu";
        case StemmerLanguage::Italian: return "it";
        case StemmerLanguage::Norwegian: return "no";
        case StemmerLanguage::Portuguese: return "pt";
        case StemmerLanguage::Romanian: return "ro";
        case StemmerLanguage::Russian: return "ru";
        case StemmerLanguage::Spanish: return "es";
        // Every language not named above falls here, including those that have a stemmer.
        default: return {};
    }
}

StopWordTokenizer::StopWordTokenizer(std::unique_ptr<TokenizerClone> inner, StemmerLanguage language)
    : inner_(std::move(inner)) {
    // A language without a list keeps the empty set and drops nothing.
    stop_words_ = StopWordSet(find_stop_word_list(stop_word_list_code(language)));
}

StopWordTokenizer::StopWordTokenizer(const StopWordTokenizer& other)
    : TokenizerClone(other),
      stop_words_(other.stop_words_),
      inner_(other.inner_ ? other.inner_->clone_box() : nullptr) {}

std::vector<Token> StopWordTokenizer::tokenize(std::string_view text) const {
    // Only a moved-from wrapper has no inner tokenizer; it yields no tokens.
    if (!inner_) return {};
    std::vector<Token> tokens = inner_->tokenize(text);
    // erase_if keeps the survivors' order and leaves their positions as the inner tokenizer gave
    // them; when the inner tokenizer stems, it is the stem, not the surface word, that is looked
    // up in the list.
    std::erase_if(tokens, [this](const Token& t) { return stop_words_.contains(t.text); });
    return tokens;
}

std::unique_ptr<TokenizerClone> StopWordTokenizer::clone_box() const {
    return std::make_unique<StopWordTokenizer>(*this);
}

}  // namespace quenda::tokenizer

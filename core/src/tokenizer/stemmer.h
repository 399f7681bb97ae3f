// Snowball stemming through libstemmer. Its stemmer objects are not
// thread-safe, so each thread lazily makes its own per language and frees
// them when it exits; no lock is taken.
#pragma once

#include <string>
#include <string_view>

#include "tokenizer/stemmer_language.h"

namespace quenda::tokenizer {

// The Snowball stem of a lowercased UTF-8 word in the language's algorithm;
// the word unchanged when no stemmer can be had for it.
std::string stem_word(StemmerLanguage language, std::string_view word);

// Whether libstemmer offers the language's algorithm.
bool stemmer_available(StemmerLanguage language);

}  // namespace quenda::tokenizer

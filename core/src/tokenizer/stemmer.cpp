/*
 * Maps each StemmerLanguage to libstemmer's algorithm name and keeps, per thread, one lazily
 * created stemmer per language, freed by the thread_local holder's destructor when the thread
 * ends. stem_word and stemmer_available both go through that holder, so asking whether a language
 * is available also creates its stemmer on the calling thread.
 */
#include "tokenizer/stemmer.h"

#include <libstemmer.h>

#include <array>
#include <climits>
#include <cstddef>

namespace quenda::tokenizer {
namespace {

// libstemmer's algorithm names, indexed by StemmerLanguage.
constexpr std::array<const char*, kStemmerLanguageCount> kAlgorithms = {
    "arabic",  "danish",    "dutch",      "english",  "finnish", "french",  "german",  "greek", "hungarian",
    "italian", "norwegian", "portuguese", "romanian", "russian", "spanish", "swedish", "tamil", "turkish",
};

class ThreadStemmers {
public:
    ThreadStemmers() = default;
    ThreadStemmers(const ThreadStemmers&) = delete;
    ThreadStemmers& operator=(const ThreadStemmers&) = delete;
    ~ThreadStemmers() {
        for (sb_stemmer* s : stemmers_) sb_stemmer_delete(s);
    }

    // This thread's stemmer for the language, made on first use; null when
    // the language is unknown or libstemmer cannot make one.
    sb_stemmer* get(StemmerLanguage language) {
        const auto index = static_cast<size_t>(language);
        // Guards a value cast into the enum outside 0..17, which would otherwise index past both
        // arrays.
        if (index >= stemmers_.size()) return nullptr;
        // A null result is stored as null, so a failed creation is tried again on the next call.
        if (stemmers_[index] == nullptr) stemmers_[index] = sb_stemmer_new(kAlgorithms[index], "UTF_8");
        return stemmers_[index];
    }

private:
    // Value-initialised to all null; a slot's index is the StemmerLanguage value, matching
    // kAlgorithms.
    std::array<sb_stemmer*, kStemmerLanguageCount> stemmers_{};
};

thread_local ThreadStemmers thread_stemmers;

}  // namespace

std::string stem_word(StemmerLanguage language, std::string_view word) {
    sb_stemmer* stemmer = thread_stemmers.get(language);
    // libstemmer takes the length as int, so a longer word is passed through unstemmed rather than
    // cut by the cast.
    if (stemmer == nullptr || word.size() > static_cast<size_t>(INT_MAX)) return std::string(word);
    const sb_symbol* stem =
        sb_stemmer_stem(stemmer, reinterpret_cast<const sb_symbol*>(word.data()), static_cast<int>(word.size()));
    if (stem == nullptr) return std::string(word);  // out of memory inside libstemmer
    const int length = sb_stemmer_length(stemmer);
    if (length < 0) return std::string(word);
    // The stem points into the stemmer's own buffer, which the next stem call on this thread
    // reuses, so it is copied out here.
    return std::string(reinterpret_cast<const char*>(stem), static_cast<size_t>(length));
}

bool stemmer_available(StemmerLanguage language) { return thread_stemmers.get(language) != nullptr; }

}  // namespace quenda::tokenizer

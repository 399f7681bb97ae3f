/*
 * Builds the built-in name table and serves lookups from it under the reader-writer lock of the
 * shared Map. Registration goes through insert, which takes the writer lock and calls Map::put;
 * size, names and get take the reader lock. get hands out a clone rather than the stored object,
 * so callers own what they receive and the stored tokenizers are only read. Copies of a registry
 * share the Map through the shared_ptr, so a name registered through one copy is seen by all.
 */
#include "tokenizer/tokenizer_registry.h"

#include <array>

#include "tokenizer/lowercase_tokenizer.h"
#include "tokenizer/simple_tokenizer.h"
#include "tokenizer/stemmer_tokenizer.h"
#include "tokenizer/stop_word_tokenizer.h"

namespace quenda::tokenizer {
namespace {

struct StemmerNames {
    const char* stem_name;
    const char* language_name;
    StemmerLanguage language;
};

// This order sets the order names() reports: each stem name is followed by its language name,
// English first.
constexpr std::array<StemmerNames, kStemmerLanguageCount> kStemmers = {{
    {"en_stem", "english", StemmerLanguage::English},
    {"ar_stem", "arabic", StemmerLanguage::Arabic},
    {"da_stem", "danish", StemmerLanguage::Danish},
    {"nl_stem", "dutch", StemmerLanguage::Dutch},
    {"fi_stem", "finnish", StemmerLanguage::Finnish},
    {"fr_stem", "french", StemmerLanguage::French},
    {"de_stem", "german", StemmerLanguage::German},
    {"el_stem", "greek", StemmerLanguage::Greek},
    {"hu_stem", "hungarian", StemmerLanguage::Hungarian},
    {"it_stem", "italian", StemmerLanguage::Italian},
    {"no_stem", "norwegian", StemmerLanguage::Norwegian},
    {"pt_stem", "portuguese", StemmerLanguage::Portuguese},
    {"ro_stem", "romanian", StemmerLanguage::Romanian},
    {"ru_stem", "russian", StemmerLanguage::Russian},
    {"es_stem", "spanish", StemmerLanguage::Spanish},
    {"sv_stem", "swedish", StemmerLanguage::Swedish},
    {"ta_stem", "tamil", StemmerLanguage::Tamil},
    {"tr_stem", "turkish", StemmerLanguage::Turkish},
}};

struct StopNames {
    const char* stop_name;
    const char* stem_stop_name;
    StemmerLanguage language;
};

// Only five languages get stop tokenizers here, though stop_word_list_code gives a list code for
// more.
constexpr std::array<StopNames, 5> kStopWordTokenizers = {{
    {"en_stop", "en_stem_stop", StemmerLanguage::English},
    {"de_stop", "de_stem_stop", StemmerLanguage::German},
    {"fr_stop", "fr_stem_stop", StemmerLanguage::French},
    {"ru_stop", "ru_stem_stop", StemmerLanguage::Russian},
    {"es_stop", "es_stem_stop", StemmerLanguage::Spanish},
}};

}  // namespace

// 4 plain names, 18 × 2 stemmer names and 5 × 2 stop-word names make the 50 the header states;
// every name is distinct, so none replaces another.
TokenizerRegistry::TokenizerRegistry() : tokenizers_(std::make_shared<Map>()) {
    register_tokenizer("default", LowercaseTokenizer());
    register_tokenizer("simple", SimpleTokenizer());
    register_tokenizer("lowercase", LowercaseTokenizer());
    // White-space words, not the whole text as one token.
    register_tokenizer("raw", SimpleTokenizer());
    for (const StemmerNames& s : kStemmers) {
        register_tokenizer(s.stem_name, StemmerTokenizer(s.language));
        register_tokenizer(s.language_name, StemmerTokenizer(s.language));
    }
    for (const StopNames& s : kStopWordTokenizers) {
        register_tokenizer(s.stop_name, StopWordTokenizer(LowercaseTokenizer(), s.language));
    }
    // A separate loop, so every _stop name is registered before any _stem_stop name.
    for (const StopNames& s : kStopWordTokenizers) {
        register_tokenizer(s.stem_stop_name, StopWordTokenizer(StemmerTokenizer(s.language), s.language));
    }
}

std::unique_ptr<TokenizerClone> TokenizerRegistry::Map::put(std::string_view name,
                                                            std::unique_ptr<TokenizerClone> tokenizer) {
    // try_emplace only inserts when the name is new, giving it the index the entry is about to
    // take at the back of entries; a repeated name keeps its index and slot.
    auto [it, inserted] = index.try_emplace(std::string(name), entries.size());
    // std::exchange puts the new tokenizer in the old slot and returns the previous one for the
    // caller to destroy.
    if (!inserted) return std::exchange(entries[it->second].second, std::move(tokenizer));
    entries.emplace_back(std::string(name), std::move(tokenizer));
    return nullptr;
}

void TokenizerRegistry::insert(std::string_view name, std::unique_ptr<TokenizerClone> tokenizer) {
    std::unique_ptr<TokenizerClone> replaced;  // destroyed after the lock is released
    {
        Map& map = *tokenizers_;
        WriterLock guard(map.lock);
        replaced = map.put(name, std::move(tokenizer));
    }
}

size_t TokenizerRegistry::size() const {
    Map& map = *tokenizers_;
    ReaderLock guard(map.lock);
    return map.entries.size();
}

std::vector<std::string> TokenizerRegistry::names() const {
    Map& map = *tokenizers_;
    ReaderLock guard(map.lock);
    std::vector<std::string> out;
    out.reserve(map.entries.size());
    for (const auto& entry : map.entries) out.push_back(entry.first);
    return out;
}

std::unique_ptr<TokenizerClone> TokenizerRegistry::get(std::string_view name) const {
    Map& map = *tokenizers_;
    ReaderLock guard(map.lock);
    auto it = map.index.find(std::string(name));
    if (it == map.index.end()) return nullptr;
    // Cloning under the reader lock keeps the stored tokenizer from being replaced mid-copy; the
    // caller never holds the stored object once the lock is released.
    return map.entries[it->second].second->clone_box();
}

}  // namespace quenda::tokenizer

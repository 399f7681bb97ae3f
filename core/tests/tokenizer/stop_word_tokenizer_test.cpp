/*
 * Checks the stop-word layer on top of the plain tokenizers. It covers which stemmer languages map
 * to a bundled list code, the size and lowercase spelling of the lists in use, and how a
 * StopWordTokenizer built over an inner tokenizer drops listed tokens. Surviving tokens keep the
 * offsets and positions the inner tokenizer gave them. The two helpers build the variants used
 * throughout: one tests lowercased words against the list, the other tests stems. The last tests
 * check that clone_box copies stand alone and that a moved-from tokenizer yields nothing.
 */
#include "tokenizer/stop_word_tokenizer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "token_printer.h"
#include "tokenizer/lowercase_tokenizer.h"
#include "tokenizer/stemmer_tokenizer.h"
#include "tokenizer/stop_words_data.h"
#include "tokenizer/unicode.h"

namespace quenda::tokenizer {
namespace {

// The same language picks both the list and, in the stemming helper below, the stemmer, so a
// mismatched pair never arises in these tests.
StopWordTokenizer lowercase_stop(StemmerLanguage language) { return StopWordTokenizer(LowercaseTokenizer(), language); }

// The list is checked against the stem rather than the surface word, which
// StemmingVariantComparesStems shows can change which tokens survive.
StopWordTokenizer stemming_stop(StemmerLanguage language) {
    return StopWordTokenizer(StemmerTokenizer(language), language);
}

TEST(StopWordLists, CodesOfEveryLanguage) {
    // Indexed by the enum's integer value, so the order must follow StemmerLanguage; an empty
    // entry means that language has no list, and twelve of the eighteen listed entries have one.
    const std::string_view expected[kStemmerLanguageCount] = {
        "", "", "", "en", "fi", "fr", "de", "el", "hu", "it", "no", "pt", "ro", "ru", "es", "", "", "",
    };
    for (int i = 0; i < kStemmerLanguageCount; ++i) {
        const auto language = static_cast<StemmerLanguage>(i);
        EXPECT_EQ(stop_word_list_code(language), expected[i]) << i;
        // Only non-empty codes are looked up here; the empty code is checked once, after the loop.
        if (!expected[i].empty()) {
            EXPECT_NE(find_stop_word_list(expected[i]), nullptr) << expected[i];
        }
    }
    // Neither the empty code nor an unlisted code finds a list, which is why a language such as
    // Arabic ends up with an empty word set.
    EXPECT_EQ(find_stop_word_list(""), nullptr);
    EXPECT_EQ(find_stop_word_list("ar"), nullptr);
}

TEST(StopWordLists, SizesAndSpellingOfTheListsInUse) {
    struct Case {
        StemmerLanguage language;
        size_t words;
        std::string sample;  // an entry that no token can match
    };
    // The word counts are raw list entries, and the tokenizer's stop_words() must report the same
    // count, so no entry is lost when the set is built.
    const Case cases[] = {
        {StemmerLanguage::English, 1298, "aren't"},      {StemmerLanguage::German, 620, "z.b"},
        {StemmerLanguage::French, 691, "celle-ci"},      {StemmerLanguage::Russian, 559, "\u0431\u044b"},
        {StemmerLanguage::Spanish, 732, "por qu\u00e9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(stop_word_list_code(c.language)));
        const StopWordListData* list = find_stop_word_list(stop_word_list_code(c.language));
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->size(), c.words);
        // The entries are packed into one words buffer and ends records where each one stops, so
        // the last end must land exactly on the buffer's end.
        EXPECT_EQ(list->ends.back(), list->words.size());
        for (size_t i = 0; i < list->size(); ++i) {
            const std::string word(list->word(i));
            EXPECT_FALSE(word.empty()) << i;
            // Tokens reach the set already lowercased by the inner tokenizer, so an entry with a
            // capital could never be matched.
            EXPECT_EQ(to_lowercase(word), word) << "not lowercase: " << word;
        }
        const StopWordTokenizer tokenizer = lowercase_stop(c.language);
        EXPECT_EQ(tokenizer.stop_words().size(), c.words);
        EXPECT_TRUE(tokenizer.stop_words().contains(c.sample));
    }
}

TEST(StopWordTokenizer, FiltersStopWordsKeepingPositions) {
    struct Case {
        StemmerLanguage language;
        std::string text;
        std::vector<Token> expected;
        const char* what;
    };
    // Offsets and positions come from the inner tokenizer unchanged. In "The cat", "the" takes
    // position 0 and is dropped, so "cat" keeps position 1 and bytes 4..7. In "cat, the -- dog",
    // "cat," keeps 0..4 though its comma is stripped, "the" takes position 1, and "--" cleans to
    // nothing and takes none, so "dog" is position 2 at 12..15. "could've" becomes "couldve",
    // which the list doesn't spell that way, so it survives.
    const Case cases[] = {
        {StemmerLanguage::English, "The cat", {{"cat", 4, 7, 1}}, "position and offsets kept"},
        {StemmerLanguage::English, "THE", {}, "lowercased before the test"},
        {StemmerLanguage::English, "could've", {{"couldve", 0, 8, 0}}, "list spells it with an apostrophe"},
        {StemmerLanguage::English, "the a of and", {}, "only stop words"},
        {StemmerLanguage::English, "", {}, "empty"},
        {StemmerLanguage::English,
         "cat, the -- dog",
         {{"cat", 0, 4, 0}, {"dog", 12, 15, 2}},
         "gap left by the stop word; the hyphens took no position"},
        {StemmerLanguage::German, "Der Hund", {{"hund", 4, 8, 1}}, "german"},
        {StemmerLanguage::French, "le chat", {{"chat", 3, 7, 1}}, "french"},
        {StemmerLanguage::Russian,
         "\u0418 \u043a\u043e\u0442",
         {{"\u043a\u043e\u0442", 3, 9, 1}},
         "russian, lowercased"},
        {StemmerLanguage::Spanish, "El gato", {{"gato", 3, 7, 1}}, "spanish"},
    };
    for (const Case& c : cases) {
        // A tokenizer is built per case so each case uses its own language's list.
        EXPECT_EQ(lowercase_stop(c.language).tokenize(c.text), c.expected) << c.what;
    }
}

TEST(StopWordTokenizer, StemmingVariantComparesStems) {
    const StopWordTokenizer plain = lowercase_stop(StemmerLanguage::English);
    const StopWordTokenizer stemming = stemming_stop(StemmerLanguage::English);
    // "alone" is a list word whose stem "alon" is not; "running" is not a
    // list word but its stem "run" is.
    EXPECT_EQ(plain.tokenize("alone running cats"), (std::vector<Token>{{"running", 6, 13, 1}, {"cats", 14, 18, 2}}));
    // Stemmed tokens carry the stem as text but the original word's offsets, so "cats" keeps
    // 14..18; the dropped "running" still leaves position 1 unused.
    EXPECT_EQ(stemming.tokenize("alone running cats"), (std::vector<Token>{{"alon", 0, 5, 0}, {"cat", 14, 18, 2}}));
}

TEST(StopWordTokenizer, LanguageWithoutAListFiltersNothing) {
    // With no list for the language the set is empty and every inner token passes through, "the"
    // and "a" included.
    const StopWordTokenizer tokenizer = lowercase_stop(StemmerLanguage::Arabic);
    EXPECT_TRUE(tokenizer.stop_words().empty());
    EXPECT_EQ(tokenizer.tokenize("the a"), (std::vector<Token>{{"the", 0, 3, 0}, {"a", 4, 5, 1}}));
}

// Both inner kinds are tried, and the copy is used only after the original is freed, so the test
// passes only if the clone owns its own inner tokenizer and word set.
TEST(StopWordTokenizer, CopyWorksAfterTheOriginalIsDestroyed) {
    const std::string text = "The running cats";
    for (bool stem : {false, true}) {
        SCOPED_TRACE(stem);
        auto original = std::make_unique<StopWordTokenizer>(stem ? stemming_stop(StemmerLanguage::English)
                                                                 : lowercase_stop(StemmerLanguage::English));
        const auto expected = original->tokenize(text);
        // auto deduces a value type here, so the words are copied out before the original is
        // destroyed.
        const auto words = original->stop_words();
        std::unique_ptr<TokenizerClone> copy = original->clone_box();
        original.reset();
        EXPECT_EQ(copy->tokenize(text), expected);
        // The reference dynamic_cast throws std::bad_cast unless the clone's dynamic type is
        // StopWordTokenizer, so this also checks the clone's type.
        EXPECT_EQ(dynamic_cast<const StopWordTokenizer&>(*copy).stop_words(), words);
    }
}

TEST(StopWordTokenizer, MovedFromTokenizerYieldsNothing) {
    StopWordTokenizer source = lowercase_stop(StemmerLanguage::English);
    const StopWordTokenizer target = std::move(source);
    EXPECT_EQ(target.tokenize("cat"), (std::vector<Token>{{"cat", 0, 3, 0}}));
    // The moved-from source must stay callable: both tokenize and a clone of it return no tokens
    // rather than failing.
    EXPECT_TRUE(source.tokenize("cat").empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(source.clone_box()->tokenize("cat").empty());
}

}  // namespace
}  // namespace quenda::tokenizer

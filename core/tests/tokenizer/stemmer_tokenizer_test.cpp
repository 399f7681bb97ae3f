/*
 * Tests StemmerTokenizer in five ways: one word per language stemmed to a known stem; offsets and
 * positions matching LowercaseTokenizer on mixed text; a language value outside the enumeration
 * leaving words unstemmed; a clone used after its source is destroyed; and one tokenizer shared by
 * several threads.
 */
#include "tokenizer/stemmer_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "token_printer.h"
#include "tokenizer/lowercase_tokenizer.h"
#include "tokenizer/stemmer.h"

namespace quenda::tokenizer {
namespace {

TEST(StemmerTokenizer, EveryLanguageStemsItsWord) {
    struct Case {
        StemmerLanguage language;
        std::string word;
        std::string stem;
    };
    const Case cases[] = {
        {StemmerLanguage::Arabic, "\u0627\u0644\u0643\u062a\u0627\u0628\u0627\u062a", "\u0643\u062a\u0627\u0628"},
        {StemmerLanguage::Danish, "hundene", "hund"},
        {StemmerLanguage::Dutch, "lopen", "lop"},
        {StemmerLanguage::English, "running", "run"},
        {StemmerLanguage::Finnish, "taloissa", "talo"},
        {StemmerLanguage::French, "continuation", "continu"},
        {StemmerLanguage::German, "h\u00e4user", "haus"},
        {StemmerLanguage::Greek, "\u03ba\u03b1\u03bb\u03b7\u03bc\u03b5\u03c1\u03b5\u03c2",
         "\u03ba\u03b1\u03bb\u03b7\u03bc\u03b5\u03c1"},
        {StemmerLanguage::Hungarian, "h\u00e1zakat", "h\u00e1z"},
        {StemmerLanguage::Italian, "cantando", "cant"},
        {StemmerLanguage::Norwegian, "hestene", "hest"},
        {StemmerLanguage::Portuguese, "cantando", "cant"},
        {StemmerLanguage::Romanian, "copiilor", "cop"},
        {StemmerLanguage::Russian, "\u043a\u043d\u0438\u0433\u0430\u043c\u0438", "\u043a\u043d\u0438\u0433"},
        {StemmerLanguage::Spanish, "corriendo", "corr"},
        {StemmerLanguage::Swedish, "flickorna", "flick"},
        {StemmerLanguage::Tamil, "\u0bb5\u0bc0\u0b9f\u0bc1\u0b95\u0bb3\u0bc8", "\u0bb5\u0bc0\u0b9f\u0bc1"},
        {StemmerLanguage::Turkish, "kitaplar", "kitap"},
    };
    // Requires exactly one case per language, so a language added to the enumeration fails here
    // until it gets a case.
    ASSERT_EQ(std::size(cases), static_cast<size_t>(kStemmerLanguageCount));
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.language));
        EXPECT_TRUE(stemmer_available(c.language));
        // A single word gives one token whose end offset is the word's length in bytes, so the
        // UTF-8 cases end past their letter count.
        const std::vector<Token> expected = {{c.stem, 0, c.word.size(), 0}};
        EXPECT_EQ(StemmerTokenizer(c.language).tokenize(c.word), expected);
    }
}

TEST(StemmerTokenizer, SameOffsetsAndPositionsAsLowercasing) {
    // The text mixes capitals, punctuation, a no-break space and a number. The lowercasing
    // tokenizer decides where tokens fall, so only their text may differ here. As the expected
    // stems show, "3.14" comes out as one token "314".
    const std::string text = "The RUNNING dogs -- jumped, quickly! \u00a0 over 3.14 fences";
    const std::vector<Token> lowered = LowercaseTokenizer().tokenize(text);
    const std::vector<Token> stemmed = StemmerTokenizer(StemmerLanguage::English).tokenize(text);
    ASSERT_EQ(stemmed.size(), lowered.size());
    std::vector<std::string> stems;
    for (size_t i = 0; i < stemmed.size(); ++i) {
        EXPECT_EQ(stemmed[i].offset_from, lowered[i].offset_from) << i;
        EXPECT_EQ(stemmed[i].offset_to, lowered[i].offset_to) << i;
        EXPECT_EQ(stemmed[i].position, lowered[i].position) << i;
        stems.push_back(stemmed[i].text);
    }
    EXPECT_EQ(stems, (std::vector<std::string>{"the", "run", "dog", "jump", "quick", "over", "314", "fenc"}));
}

TEST(StemmerTokenizer, LanguageOutsideTheEnumerationLeavesWordsUnstemmed) {
    // 200 is outside the enumeration, and algorithm() reports it back unchanged.
    const StemmerTokenizer tokenizer(static_cast<StemmerLanguage>(200));
    EXPECT_FALSE(stemmer_available(tokenizer.algorithm()));
    // With no stemmer available the word is still lowercased and the "!" dropped, as lowercasing
    // alone gives.
    EXPECT_EQ(tokenizer.tokenize("Running!"), (std::vector<Token>{{"running", 0, 8, 0}}));
}

TEST(StemmerTokenizer, CopyKeepsTheLanguageAfterTheOriginalIsGone) {
    auto original = std::make_unique<StemmerTokenizer>(StemmerLanguage::German);
    // The copy is used only after the original is destroyed, so its result shows the copy keeps
    // the German language on its own.
    std::unique_ptr<TokenizerClone> copy = original->clone_box();
    original.reset();
    // "Häuser" has six letters but seven bytes, hence the end offset 7.
    EXPECT_EQ(copy->tokenize("H\u00e4user"), (std::vector<Token>{{"haus", 0, 7, 0}}));
}

TEST(StemmerTokenizerConcurrency, ConcurrentCallsOnOneTokenizerAgree) {
    const StemmerTokenizer english(StemmerLanguage::English);
    const StemmerTokenizer russian(StemmerLanguage::Russian);
    const std::string english_text = "running dogs jumped over the generously fenced gardens";
    const std::string russian_text =
        "\u043a\u043d\u0438\u0433\u0430\u043c\u0438 "
        "\u0447\u0438\u0442\u0430\u044e\u0449\u0438\u0435";
    // Expected results are computed on this thread first, and each worker compares its results
    // against them.
    const auto english_expected = english.tokenize(english_text);
    const auto russian_expected = russian.tokenize(russian_text);

    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    // Each thread counts mismatches in its own slot, so the counters need no locking, and the
    // final comparison shows which thread disagreed.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                if (english.tokenize(english_text) != english_expected) ++mismatches[t];
                if (russian.tokenize(russian_text) != russian_expected) ++mismatches[t];
            }
        });
    }
    // Joining every thread before reading mismatches makes their counts visible here.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

}  // namespace
}  // namespace quenda::tokenizer

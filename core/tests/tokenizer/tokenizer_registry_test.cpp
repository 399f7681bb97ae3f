/*
 * Tests TokenizerRegistry, the table from names to tokenizers. A default-built registry holds
 * fifty built-in names in a fixed order, and each name must produce the same tokens as a tokenizer
 * of the expected kind and language built directly. Registering an existing name replaces it in
 * place, while a new name is appended at the end. Copies of a registry share one table, and
 * registrations from several threads at once must all land. get returns an owning pointer, or
 * nullptr when the exact name is absent.
 */
#include "tokenizer/tokenizer_registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "token_printer.h"
#include "tokenizer/lowercase_tokenizer.h"
#include "tokenizer/simple_tokenizer.h"
#include "tokenizer/stemmer_tokenizer.h"
#include "tokenizer/stop_word_tokenizer.h"

namespace quenda::tokenizer {
namespace {

using L = StemmerLanguage;

// clang-format off
const std::vector<std::string> kBuiltInNames = {
    "default", "simple", "lowercase", "raw",
    "en_stem", "english", "ar_stem", "arabic", "da_stem", "danish", "nl_stem", "dutch",
    "fi_stem", "finnish", "fr_stem", "french", "de_stem", "german", "el_stem", "greek",
    "hu_stem", "hungarian", "it_stem", "italian", "no_stem", "norwegian", "pt_stem", "portuguese",
    "ro_stem", "romanian", "ru_stem", "russian", "es_stem", "spanish", "sv_stem", "swedish",
    "ta_stem", "tamil", "tr_stem", "turkish",
    "en_stop", "de_stop", "fr_stop", "ru_stop", "es_stop",
    "en_stem_stop", "de_stem_stop", "fr_stem_stop", "ru_stem_stop", "es_stem_stop",
};
// clang-format on

TEST(TokenizerRegistry, HoldsTheFiftyNamesInOrder) {
    // The built-ins are present from construction; names() must match kBuiltInNames element by
    // element, so order matters as well as membership.
    const TokenizerRegistry registry;
    EXPECT_EQ(registry.size(), 50u);
    EXPECT_EQ(registry.names(), kBuiltInNames);
    // Lookup is exact and case-sensitive: other capitalisations, a prefix or the empty name find
    // nothing.
    for (const char* absent : {"English", "EN_STEM", "En_stem", "stem", "Default", ""}) {
        EXPECT_EQ(registry.get(absent), nullptr) << absent;
    }
}

TEST(TokenizerRegistry, EachNameHasItsTokenizer) {
    // Words that stem differently in each language, capitals, punctuation
    // and a stop word of each of the five lists.
    const std::string probe =
        "The Der le \u0438 el running hundene lopen taloissa continuation h\u00e4user "
        "\u03ba\u03b1\u03bb\u03b7\u03bc\u03b5\u03c1\u03b5\u03c2 h\u00e1zakat cantando hestene "
        "copiilor \u043a\u043d\u0438\u0433\u0430\u043c\u0438 corriendo flickorna kitaplar "
        "\u0627\u0644\u0643\u062a\u0627\u0628\u0627\u062a "
        "\u0bb5\u0bc0\u0b9f\u0bc1\u0b95\u0bb3\u0bc8 R&D, e-mail";
    using Make = std::function<std::unique_ptr<TokenizerClone>()>;
    // Reference factories for each name; simple and lowercase return derived unique_ptrs that
    // convert to the TokenizerClone pointer Make returns.
    const auto simple = [] { return std::make_unique<SimpleTokenizer>(); };
    const auto lowercase = [] { return std::make_unique<LowercaseTokenizer>(); };
    // stem, stop and stem_stop capture the language by value and return a Make, so a reference
    // tokenizer is built only when a case calls it.
    const auto stem = [](L l) { return Make([l] { return std::make_unique<StemmerTokenizer>(l); }); };
    const auto stop = [](L l) {
        return Make([l] { return std::make_unique<StopWordTokenizer>(LowercaseTokenizer(), l); });
    };
    // Stop-word test on stems, matching the registry's "_stem_stop" names.
    const auto stem_stop = [](L l) {
        return Make([l] { return std::make_unique<StopWordTokenizer>(StemmerTokenizer(l), l); });
    };
    // clang-format off
    const std::vector<std::pair<std::string, Make>> cases = {
        {"default", lowercase}, {"simple", simple}, {"lowercase", lowercase}, {"raw", simple},
        {"en_stem", stem(L::English)}, {"english", stem(L::English)},
        {"ar_stem", stem(L::Arabic)}, {"arabic", stem(L::Arabic)},
        {"da_stem", stem(L::Danish)}, {"danish", stem(L::Danish)},
        {"nl_stem", stem(L::Dutch)}, {"dutch", stem(L::Dutch)},
        {"fi_stem", stem(L::Finnish)}, {"finnish", stem(L::Finnish)},
        {"fr_stem", stem(L::French)}, {"french", stem(L::French)},
        {"de_stem", stem(L::German)}, {"german", stem(L::German)},
        {"el_stem", stem(L::Greek)}, {"greek", stem(L::Greek)},
        {"hu_stem", stem(L::Hungarian)}, {"hungarian", stem(L::Hungarian)},
        {"it_stem", stem(L::Italian)}, {"italian", stem(L::Italian)},
        {"no_stem", stem(L::Norwegian)}, {"norwegian", stem(L::Norwegian)},
        {"pt_stem", stem(L::Portuguese)}, {"portuguese", stem(L::Portuguese)},
        {"ro_stem", stem(L::Romanian)}, {"romanian", stem(L::Romanian)},
        {"ru_stem", stem(L::Russian)}, {"russian", stem(L::Russian)},
        {"es_stem", stem(L::Spanish)}, {"spanish", stem(L::Spanish)},
        {"sv_stem", stem(L::Swedish)}, {"swedish", stem(L::Swedish)},
        {"ta_stem", stem(L::Tamil)}, {"tamil", stem(L::Tamil)},
        {"tr_stem", stem(L::Turkish)}, {"turkish", stem(L::Turkish)},
        {"en_stop", stop(L::English)}, {"de_stop", stop(L::German)}, {"fr_stop", stop(L::French)},
        {"ru_stop", stop(L::Russian)}, {"es_stop", stop(L::Spanish)},
        {"en_stem_stop", stem_stop(L::English)}, {"de_stem_stop", stem_stop(L::German)},
        {"fr_stem_stop", stem_stop(L::French)}, {"ru_stem_stop", stem_stop(L::Russian)},
        {"es_stem_stop", stem_stop(L::Spanish)},
    };
    // clang-format on
    ASSERT_EQ(cases.size(), kBuiltInNames.size());
    const TokenizerRegistry registry;
    // Outputs that differ between names show that the probe tells the kinds
    // and languages apart.
    std::vector<std::vector<Token>> distinct;
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        // A fresh registered tokenizer is taken per name, so one name's run cannot affect another.
        std::unique_ptr<TokenizerClone> registered = registry.get(name);
        ASSERT_NE(registered, nullptr);
        const std::vector<Token> tokens = registered->tokenize(probe);
        // The registered tokenizer and the reference built for that case must agree on every
        // token, offset and position of the probe.
        EXPECT_EQ(tokens, make()->tokenize(probe));
        // A token vector is kept only if no earlier name gave an identical one. Aliases such as
        // "default" and "lowercase", "simple" and "raw", or "en_stem" and "english" collapse,
        // giving 1 + 1 + 18 + 5 + 5 = 30 distinct outputs.
        if (std::find(distinct.begin(), distinct.end(), tokens) == distinct.end()) distinct.push_back(tokens);
    }
    // simple, lowercase, 18 stemmers, 5 + 5 stop-word tokenizers.
    EXPECT_EQ(distinct.size(), 30u);
}

TEST(TokenizerRegistry, RawSplitsAtWhiteSpace) {
    // "raw" behaves as SimpleTokenizer, so capitals stay and only white space splits words.
    const auto raw = TokenizerRegistry().get("raw");
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->tokenize("Hello World"), (std::vector<Token>{{"Hello", 0, 5, 0}, {"World", 6, 11, 1}}));
}

TEST(TokenizerRegistry, RegisteringAnExistingNameReplacesInPlace) {
    TokenizerRegistry registry;
    // Replacing "default" keeps its slot: the size stays 50 and the name order is unchanged.
    registry.register_tokenizer("default", SimpleTokenizer());
    EXPECT_EQ(registry.size(), 50u);
    EXPECT_EQ(registry.names(), kBuiltInNames);
    // "default" now keeps case and the comma ("Hi," at 0..3), while the separate "lowercase" entry
    // still strips the comma over the same span.
    EXPECT_EQ(registry.get("default")->tokenize("Hi, You"), (std::vector<Token>{{"Hi,", 0, 3, 0}, {"You", 4, 7, 1}}));
    EXPECT_EQ(registry.get("lowercase")->tokenize("Hi,"), (std::vector<Token>{{"hi", 0, 3, 0}}));

    // A name that differs only in case is a new entry, so the size grows to 51 and "Default" goes
    // last.
    registry.register_tokenizer("Default", StemmerTokenizer(L::English));
    EXPECT_EQ(registry.size(), 51u);
    EXPECT_EQ(registry.names().back(), "Default");
    EXPECT_EQ(registry.get("Default")->tokenize("running"), (std::vector<Token>{{"run", 0, 7, 0}}));
}

TEST(TokenizerRegistry, CopiesShareOneMap) {
    TokenizerRegistry registry;
    // The copy shares the original's table, so the name registered through it shows up in the
    // original: 50 built-ins plus "custom" gives 51.
    TokenizerRegistry copy = registry;
    copy.register_tokenizer("custom", SimpleTokenizer());
    EXPECT_EQ(registry.size(), 51u);
    EXPECT_NE(registry.get("custom"), nullptr);
}

TEST(TokenizerRegistryConcurrency, ConcurrentRegistrationLosesNothing) {
    TokenizerRegistry registry;
    constexpr int kThreads = 8;
    constexpr int kNames = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread registers its own names and rewrites one shared name, reading "default" in
        // between, so reads and writes interleave across threads.
        threads.emplace_back([&registry, t] {
            for (int i = 0; i < kNames; ++i) {
                // Names are unique per thread and index, for example t3_7, so no two threads
                // register the same private name.
                const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
                registry.register_tokenizer(name, SimpleTokenizer());
                // Every thread replaces the same "shared" entry, so it counts once however many
                // times it is written.
                registry.register_tokenizer("shared", LowercaseTokenizer());
                (void)registry.get("default");
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // 50 built-ins plus 8 × 50 private names plus 1 shared name gives 451 entries.
    EXPECT_EQ(registry.size(), 50u + kThreads * kNames + 1);
}

}  // namespace
}  // namespace quenda::tokenizer

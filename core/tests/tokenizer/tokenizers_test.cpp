/*
 * Tests the two plain tokenizers with table-driven cases. SimpleTokenizer splits at white space
 * and copies each word's bytes as they stand. LowercaseTokenizer also lowercases and removes
 * characters such as punctuation, combining accents and zero-width space, and drops any word left
 * empty. A token holds its text, the byte span of the original word and a position that counts
 * only the tokens emitted. The last test checks that clone_box copies work after their originals
 * are freed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "token_printer.h"
#include "tokenizer/lowercase_tokenizer.h"
#include "tokenizer/simple_tokenizer.h"

namespace quenda::tokenizer {
namespace {

// One case: the input, the tokens expected in order, and a label printed when it fails.
struct Case {
    std::string text;
    std::vector<Token> expected;
    const char* what;
};

TEST(SimpleTokenizer, WordsUnchanged) {
    // The no-break space is two bytes of white space, so the following word starts at byte 2 and
    // its three bytes give 2..5; the ideographic space also counts as white space.
    const Case cases[] = {
        {"", {}, "empty"},
        {" \u3000 ", {}, "white space only"},
        {"Hello, World!", {{"Hello,", 0, 6, 0}, {"World!", 7, 13, 1}}, "punctuation kept"},
        {"a  b", {{"a", 0, 1, 0}, {"b", 3, 4, 1}}, "two spaces"},
        {"-- ??", {{"--", 0, 2, 0}, {"??", 3, 5, 1}}, "punctuation-only words are tokens"},
        {"\u00a0\u0130x", {{"\u0130x", 2, 5, 0}}, "bytes copied as they stand"},
    };
    const SimpleTokenizer tokenizer;
    for (const Case& c : cases) {
        EXPECT_EQ(tokenizer.tokenize(c.text), c.expected) << c.what;
    }
}

TEST(LowercaseTokenizer, OffsetsAndPositions) {
    // Offsets always span the original word, stripped bytes included. "--" cleans to nothing and
    // takes no position, so "b" is position 1 at 5..6. The two-byte capital lowercases to three
    // bytes yet keeps the span 0..2. In "x\xFF\xC3 \xFF" the invalid bytes are dropped from "x"
    // but still counted in its span 0..3, and the second word, made only of an invalid byte,
    // vanishes.
    const Case cases[] = {
        {"", {}, "empty"},
        {"\t \n", {}, "white space only"},
        {"Hello, World!", {{"hello", 0, 6, 0}, {"world", 7, 13, 1}}, "offsets cover removed punctuation"},
        {"a -- b", {{"a", 0, 1, 0}, {"b", 5, 6, 1}}, "a word of hyphens takes no position"},
        {"!!! ?? a", {{"a", 7, 8, 0}}, "leading removed words"},
        {"to be or not to be",
         {{"to", 0, 2, 0}, {"be", 3, 5, 1}, {"or", 6, 8, 2}, {"not", 9, 12, 3}, {"to", 13, 15, 4}, {"be", 16, 18, 5}},
         "repeated words"},
        {"\u0130", {{"i\u0307", 0, 2, 0}}, "three bytes of text for a two-byte word"},
        {"x\xFF\xC3 \xFF", {{"x", 0, 3, 0}}, "invalid bytes are dropped, and a word of them with them"},
    };
    const LowercaseTokenizer tokenizer;
    for (const Case& c : cases) {
        EXPECT_EQ(tokenizer.tokenize(c.text), c.expected) << c.what;
    }
}

TEST(LowercaseTokenizer, WordCleaning) {
    struct WordCase {
        std::string word;
        std::string expected;
        const char* what;
    };
    // Characters are mapped one at a time inside a word, so a word-final capital sigma gets the
    // ordinary small sigma, unlike to_lowercase on whole text.
    const WordCase cases[] = {
        {"don't", "dont", "apostrophe removed"},
        {"e-mail", "email", "hyphen removed"},
        {"3.14", "314", "full stop removed"},
        {"R&D", "rd", "ampersand removed, lowercased"},
        {"snake_case", "snakecase", "underscore removed"},
        {"x\u00b2", "x\u00b2", "superscript two kept"},
        {"e\u0301", "e", "combining accent removed"},
        {"\u00e9", "\u00e9", "precomposed letter kept"},
        {"\u00c9T\u00c9", "\u00e9t\u00e9", "precomposed capitals lowercased"},
        {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c3", "capital sigma never becomes final"},
        {"\u0130", "i\u0307", "the combining dot from the mapping is kept"},
        {"zero\u200bwidth", "zerowidth", "zero-width space removed"},
        {"\u2167\u2460\u0660", "\u2177\u2460\u0660", "numbers of kind Nl, No and Nd kept"},
        {"\u0345", "\u0345", "Other_Alphabetic mark kept; it has no lowercase mapping"},
        {"\u0baa\u0bb3\u0bcd\u0bb3\u0bbf", "\u0baa\u0bb3\u0bb3\u0bbf", "Tamil virama is not a letter"},
        {"\U00010400", "\U00010428", "outside the BMP"},
        {"\U0001F600!", "", "emoji and punctuation only"},
    };
    const LowercaseTokenizer tokenizer;
    for (const WordCase& c : cases) {
        const std::vector<Token> tokens = tokenizer.tokenize(c.word);
        std::vector<Token> expected;
        // Each single word yields at most one token spanning the whole input at position 0, so
        // "don't" gives "dont" over 0..5; an empty expectation means no token at all.
        if (!c.expected.empty()) expected.push_back(Token{c.expected, 0, c.word.size(), 0});
        EXPECT_EQ(tokens, expected) << c.what;
    }
}

TEST(TokenizerClone, CopiesOfThePlainTokenizersWorkAlone) {
    const std::string text = "Hello, World!";
    // Both are held through the TokenizerClone base so clone_box dispatches virtually; outputs are
    // recorded before the originals are freed and compared with the copies after.
    std::unique_ptr<TokenizerClone> simple = std::make_unique<SimpleTokenizer>();
    std::unique_ptr<TokenizerClone> lowercase = std::make_unique<LowercaseTokenizer>();
    const auto simple_expected = simple->tokenize(text);
    const auto lowercase_expected = lowercase->tokenize(text);
    std::unique_ptr<TokenizerClone> simple_copy = simple->clone_box();
    std::unique_ptr<TokenizerClone> lowercase_copy = lowercase->clone_box();
    simple.reset();
    lowercase.reset();
    EXPECT_EQ(simple_copy->tokenize(text), simple_expected);
    EXPECT_EQ(lowercase_copy->tokenize(text), lowercase_expected);
}

}  // namespace
}  // namespace quenda::tokenizer

/*
 * Tests the Unicode helpers beneath the tokenizers: the white-space and alphanumeric classifiers,
 * full lowercase mapping of one character without context, UTF-8 encoding and decoding, and
 * to_lowercase over whole text. Whole-text conversion adds the final-sigma rule and passes invalid
 * bytes through. The UTF-8 tests round-trip every scalar value and check that each malformed
 * sequence decodes as a single invalid byte. The two helpers wrap the appending functions so that
 * single characters can be compared as strings.
 */
#include "tokenizer/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

namespace quenda::tokenizer {
namespace {

// Encodes one value into a new string; values with no UTF-8 form come out as the replacement
// character.
std::string utf8(char32_t c) {
    std::string out;
    append_utf8(out, c);
    return out;
}

// Maps one character with no neighbours, so context rules such as final sigma never apply.
std::string lower(char32_t c) {
    std::string out;
    append_lowercase(out, c);
    return out;
}

TEST(WhiteSpace, IsExactlyTheTwentyFiveWhiteSpaceCharacters) {
    // The loop below checks every value from 0 to 0x10FFFF against this set, so any extra or
    // missing white-space character fails; ASSERT stops at the first mismatch instead of reporting
    // thousands.
    constexpr std::array<char32_t, 25> kMembers = {
        0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
        0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
    };
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const bool member = std::find(kMembers.begin(), kMembers.end(), c) != kMembers.end();
        ASSERT_EQ(is_white_space(c), member) << std::hex << "U+" << static_cast<uint32_t>(c);
    }
}

TEST(Alphanumeric, LettersAndNumbersOfEveryKind) {
    struct Case {
        char32_t c;
        bool alphanumeric;
        const char* what;
    };
    // Letters and numbers of every general category count, as do Other_Alphabetic marks such as
    // U+0345; plain combining marks, punctuation, format characters and emoji do not.
    const Case cases[] = {
        {'a', true, "ASCII letter"},
        {'Z', true, "ASCII capital"},
        {'0', true, "ASCII digit"},
        {'9', true, "ASCII digit"},
        {'_', false, "underscore"},
        {'-', false, "hyphen"},
        {'\'', false, "apostrophe"},
        {'.', false, "full stop"},
        {0x7F, false, "delete"},
        {0xAA, true, "feminine ordinal, Lo"},
        {0xB2, true, "superscript two, No"},
        {0xB5, true, "micro sign"},
        {0xD7, false, "multiplication sign"},
        {0xE9, true, "precomposed e acute"},
        {0x0301, false, "combining acute accent, Mn"},
        {0x0345, true, "combining ypogegrammeni, Other_Alphabetic"},
        {0x0660, true, "Arabic-Indic zero, Nd"},
        {0x2167, true, "Roman numeral eight, Nl"},
        {0x2460, true, "circled one, No"},
        {0x4E00, true, "CJK ideograph"},
        {0x200B, false, "zero-width space"},
        {0xA0, false, "no-break space"},
        {0xFF10, true, "fullwidth zero"},
        {0x1D7CE, true, "mathematical bold zero"},
        {0x1F600, false, "emoji"},
        {0x16EA0, true, "letter assigned in a recent version"},
        {0x10FFFF, false, "last code point"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_alphanumeric(c.c), c.alphanumeric) << c.what;
    }
}

TEST(LowercaseMapping, FullMappingWithoutContext) {
    struct Case {
        char32_t c;
        std::string expected;
        const char* what;
    };
    // Full mappings can lengthen a character (U+0130 gives two), and characters without a mapping
    // come back as their own UTF-8.
    const Case cases[] = {
        {'A', "a", "ASCII capital"},
        {'a', "a", "already lowercase"},
        {'1', "1", "digit"},
        {'I', "i", "no Turkish tailoring"},
        {0xC9, "\u00e9", "E acute"},
        {0x0130, "i\u0307", "capital I with dot above becomes two characters"},
        {0x03A3, "\u03c3", "capital sigma is always the small sigma"},
        {0x03C2, "\u03c2", "final sigma stays"},
        {0xDF, "\u00df", "sharp s"},
        {0x1E9E, "\u00df", "capital sharp s"},
        {0x01C5, "\u01c6", "titlecase digraph"},
        {0x0100, "\u0101", "alternating capital"},
        {0x0101, "\u0101", "alternating small, between two capitals"},
        {0x212A, "k", "Kelvin sign"},
        {0x2126, "\u03c9", "Ohm sign"},
        {0x0410, "\u0430", "Cyrillic"},
        {0x1F88, "\u1f80", "Greek with prosgegrammeni"},
        {0x10A0, "\u2d00", "Georgian"},
        {0x10400, "\U00010428", "Deseret, outside the BMP"},
        {0xA7CE, "\ua7cf", "Latin, assigned in a recent version"},
        {0x16EA0, "\U00016EBB", "a script assigned in a recent version"},
        {0x10FFFF, "\U0010FFFF", "last code point"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lower(c.c), c.expected) << c.what;
    }
}

TEST(Utf8, EncodeThenDecodeEveryScalarValue) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates have no UTF-8 form and are checked separately, as encoding to the replacement
        // character.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::string bytes = utf8(c);
        const DecodedChar d = decode_utf8(bytes, 0);
        ASSERT_TRUE(d.valid) << std::hex << static_cast<uint32_t>(c);
        ASSERT_EQ(d.code_point, c);
        // The decoder must consume exactly the bytes the encoder wrote, from 1 to 4, so a scan can
        // step straight to the next character.
        ASSERT_EQ(d.length, bytes.size());
    }
}

TEST(Utf8, ValuesWithoutAnEncodingBecomeTheReplacementCharacter) {
    // Surrogates and values past 0x10FFFF, including the all-ones value, all encode as U+FFFD.
    for (char32_t c : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
        EXPECT_EQ(utf8(c), "\uFFFD") << std::hex << static_cast<uint32_t>(c);
    }
}

TEST(Utf8, InvalidSequencesDecodeAsOneByte) {
    const std::string cases[] = {
        "\x80",              // lone continuation byte
        "\xBF",              // lone continuation byte
        "\xC0\x80",          // overlong NUL
        "\xC1\xBF",          // overlong DEL
        "\xE0\x80\x80",      // overlong three-byte form
        "\xE0\x9F\xBF",      // overlong U+07FF
        "\xED\xA0\x80",      // surrogate U+D800
        "\xED\xBF\xBF",      // surrogate U+DFFF
        "\xF0\x8F\xBF\xBF",  // overlong U+FFFF
        "\xF4\x90\x80\x80",  // U+110000
        "\xF5\x80\x80\x80",  // lead byte past the range
        "\xFF",              // never in UTF-8
        "\xC3\x41",          // lead byte then ASCII
        "\xE2\x82\x41",      // continuation missing in the middle
    };
    // Whatever the defect, the decoder consumes one byte and reports that byte's value, so a
    // caller steps past it and retries at the next byte; for "\xC3\x41" the A is then decoded on
    // its own.
    for (const std::string& bytes : cases) {
        const DecodedChar d = decode_utf8(bytes, 0);
        EXPECT_FALSE(d.valid) << testing::PrintToString(bytes);
        EXPECT_EQ(d.length, 1);
        // The cast makes bytes such as 0xFF compare as 255 even where char is signed.
        EXPECT_EQ(d.code_point, static_cast<unsigned char>(bytes[0]));
    }
}

TEST(Utf8, TruncatedSequenceAtEveryLengthIsInvalid) {
    const std::string full = "\xF0\x9F\x98\x80";  // U+1F600
    // Prefixes of one, two and three bytes each end before their continuation bytes do, and each
    // must still decode as one invalid byte.
    for (size_t cut = 1; cut < full.size(); ++cut) {
        const std::string bytes = full.substr(0, cut);
        const DecodedChar d = decode_utf8(bytes, 0);
        EXPECT_FALSE(d.valid) << cut;
        EXPECT_EQ(d.length, 1) << cut;
    }
}

TEST(ToLowercase, WholeTextConversion) {
    struct Case {
        std::string text;
        std::string expected;
        const char* what;
    };
    // Unlike LowercaseTokenizer, to_lowercase keeps every character, including white space and
    // punctuation, and changes only case.
    const Case cases[] = {
        {"", "", "empty"},
        {"Hello World", "hello world", "spaces are kept, nothing is split"},
        {"R&D, 3.14!", "r&d, 3.14!", "punctuation is kept"},
        {"\u0130STANBUL", "i\u0307stanbul", "capital dotted I grows a combining dot"},
        {"I", "i", "no Turkish tailoring"},
        {"\u01c5", "\u01c6", "titlecase digraph"},
        {"\u1e9e", "\u00df", "capital sharp s"},
        {"\U00010400X", "\U00010428x", "outside the BMP"},
        {"already lower", "already lower", "unchanged"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_lowercase(c.text), c.expected) << c.what;
    }
}

TEST(ToLowercase, FinalSigma) {
    struct Case {
        std::string text;
        std::string expected;
        const char* what;
    };
    // A capital sigma becomes final only when a cased letter comes before it and none comes after,
    // skipping case-ignorable characters in both directions. In alpha, sigma, full stop, alpha,
    // the full stop is skipped and a cased alpha follows, so the sigma stays ordinary. With two
    // sigmas in a row, the first is followed by a cased sigma, so only the last is final.
    const Case cases[] = {
        {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2", "ends a word"},
        {"\u03a3", "\u03c3", "alone: nothing cased before"},
        {"\u03a3\u0391", "\u03c3\u03b1", "starts a word"},
        {"\u0391\u03a3\u0391", "\u03b1\u03c3\u03b1", "inside a word"},
        {"\u0391\u03a3 \u0392\u03a3", "\u03b1\u03c2 \u03b2\u03c2", "ends two words"},
        {"\u03a3\u0391\u03a3", "\u03c3\u03b1\u03c2", "both ends of one word"},
        {"\u0391\u03a3.", "\u03b1\u03c2.", "case-ignorable full stop after, then the end"},
        {"\u0391\u03a3.\u0391", "\u03b1\u03c3.\u03b1", "cased letter after a case-ignorable"},
        {"\u0391.\u03a3", "\u03b1.\u03c2", "case-ignorable between the letter and the sigma"},
        {".\u03a3", ".\u03c3", "only case-ignorable before"},
        {"1\u03a3", "1\u03c3", "a digit is not cased"},
        {"\u0391\u03a3\u0301", "\u03b1\u03c2\u0301", "combining accent after"},
        {"\u0391\u03a3\u0301\u0392", "\u03b1\u03c3\u0301\u03b2", "combining accent, then a letter"},
        {"\u0391\u03a31", "\u03b1\u03c21", "a digit after is not cased"},
        {"\u0391\u03a3\u03a3", "\u03b1\u03c3\u03c2", "two sigmas: only the last is final"},
        // Characters both cased and case-ignorable (modifier letter small h,
        // combining ypogegrammeni) are skipped as case-ignorable.
        {"\u02b0\u03a3", "\u02b0\u03c3", "skipped before: nothing cased remains"},
        {"\u0391\u03a3\u02b0", "\u03b1\u03c2\u02b0", "skipped after: nothing cased follows"},
        {"\u0345\u00ad\u03a3", "\u0345\u00ad\u03c3", "several skipped before"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_lowercase(c.text), c.expected) << c.what;
    }
}

TEST(ToLowercase, InvalidBytesAreCopiedAndBreakSigmaContext) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Invalid bytes are copied unchanged and count as neither cased nor case-ignorable, so they
    // end the sigma's context search on their side. In the last case \xC3 stops the look-ahead
    // before the A, so the sigma is still final, and the A itself is then lowercased.
    const Case cases[] = {
        {"AB\xC3(", "ab\xC3("},
        {"\xFF\xFE", "\xFF\xFE"},
        {"\xED\xA0\x80Z", "\xED\xA0\x80z"},
        {"\u0391\u03a3\xFF", "\u03b1\u03c2\xFF"},  // no cased letter after
        {"\u0391\xFF\u03a3", "\u03b1\xFF\u03c3"},  // no cased letter right before
        {"\u0391\u03a3\xC3\x41",
         "\u03b1\u03c2\xC3"
         "a"},
    };
    for (const Case& c : cases) {
        // PrintToString escapes the raw bytes so a failure shows which input it was.
        EXPECT_EQ(to_lowercase(c.text), c.expected) << testing::PrintToString(c.text);
    }
}

}  // namespace
}  // namespace quenda::tokenizer

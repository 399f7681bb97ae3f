/*
 * Checks split_whitespace_with_offsets against a table of inputs, each paired with the expected
 * words and their byte offsets. The table covers ASCII and Unicode separators, characters that are
 * not separators, and invalid UTF-8 bytes.
 */
#include "tokenizer/split_whitespace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenda::tokenizer {
// Lets gtest print an OffsetWord in failure messages as {offset, "word"}. It sits in the type's
// namespace so lookup finds it.
void PrintTo(const OffsetWord& w, std::ostream* os) {
    *os << "{" << w.offset << ", " << testing::PrintToString(std::string(w.word)) << "}";
}

namespace {

// Copies the results into a vector so one EXPECT_EQ can compare the whole split.
std::vector<OffsetWord> split(std::string_view text) {
    std::vector<OffsetWord> out;
    for (const OffsetWord& w : split_whitespace_with_offsets(text)) out.push_back(w);
    return out;
}

TEST(SplitWhitespace, WordsAndOffsets) {
    struct Case {
        std::string text;
        std::vector<OffsetWord> expected;
        const char* what;
    };
    const Case cases[] = {
        {"", {}, "empty"},
        {" \t\n\r\v\f ", {}, "white space only"},
        {"a  b", {{0, "a"}, {3, "b"}}, "two spaces between"},
        {"to be or not to be",
         {{0, "to"}, {3, "be"}, {6, "or"}, {9, "not"}, {13, "to"}, {16, "be"}},
         "repeated words get their own offsets"},
        {"  lead trail  ", {{2, "lead"}, {7, "trail"}}, "leading and trailing space"},
        {"\u00a0word", {{2, "word"}}, "no-break space is two bytes"},
        {"zero\u200bwidth", {{0, "zero\u200bwidth"}}, "zero-width space is not white space"},
        {"a\u3000b\u2028c\u0085d", {{0, "a"}, {4, "b"}, {8, "c"}, {11, "d"}}, "multi-byte separators"},
        {"a\u180eb", {{0, "a\u180eb"}}, "Mongolian vowel separator is not white space"},
        {"x\xFF y", {{0, "x\xFF"}, {3, "y"}}, "invalid byte belongs to its word"},
        {"\xC2 \xA0", {{0, "\xC2"}, {2, "\xA0"}}, "a split no-break space is two invalid bytes"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(split(c.text), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace quenda::tokenizer

/*
 * Tests read_segment_list, which accepts only a JSON array of strings and returns those strings in
 * order. Any other input yields a JsonErrorKind together with the parser's message, including a
 * list cut off mid-write.
 */
#include "dsl/segment_list.h"

#include <gtest/gtest.h>

#include "json_expect.h"

namespace quenda::dsl {
namespace {

using testing::bytes_of;
using testing::Refusal;

TEST(ReadSegmentList, ReadsTheStringsAsWritten) {
    struct Case {
        std::string_view input;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"[]", {}},
        {" \r\n\t[ ] \n", {}},
        {R"(["00000000000000000000000000000001", "+1F", "xyz", "1f", "1f"])",
         {"00000000000000000000000000000001", "+1F", "xyz", "1f", "1f"}},
        {R"(["a\u0062"])", {"ab"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        const auto result = read_segment_list(bytes_of(c.input));
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(*result, c.expected);
    }
}

// A non-array top level and a non-string element are both InvalidType. A second value after the
// array is TrailingCharacters. Truncated or empty input is EofWhileParsing.
TEST(ReadSegmentList, RefusesAnythingButAnArrayOfStrings) {
    const Refusal cases[] = {
        {"5", JsonErrorKind::InvalidType, "invalid type: integer `5`, expected a sequence"},
        {R"({"segments": []})", JsonErrorKind::InvalidType, "invalid type: map, expected a sequence"},
        {R"("a")", JsonErrorKind::InvalidType, R"(invalid type: string "a", expected a sequence)"},
        {"null", JsonErrorKind::InvalidType, "invalid type: null, expected a sequence"},
        {R"(["a", 5])", JsonErrorKind::InvalidType, "invalid type: integer `5`, expected a string"},
        {R"(["a", ["b"]])", JsonErrorKind::InvalidType, "invalid type: sequence, expected a string"},
        {R"([null])", JsonErrorKind::InvalidType, "invalid type: null, expected a string"},
        {R"(["a"] ["b"])", JsonErrorKind::TrailingCharacters, "trailing characters"},
        // Half-written, as a reload may find it.
        {R"(["0000000000000000000000000000000a", "00)", JsonErrorKind::EofWhileParsing, "EOF while parsing a string"},
        {"", JsonErrorKind::EofWhileParsing, "EOF while parsing a value"},
    };
    testing::expect_refusals(cases, [](auto bytes) { return read_segment_list(bytes); });
}

}  // namespace
}  // namespace quenda::dsl

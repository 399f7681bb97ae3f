// The JSON layer under every reader: syntax, encodings, positions, numbers at
// the edges of their classes, and input shapes that must not exhaust the stack.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "dsl/document.h"
#include "dsl/schema.h"
#include "dsl/segment_list.h"
#include "json_expect.h"

namespace quenda::dsl {
namespace {

using namespace std::string_view_literals;
using testing::bytes_of;
using testing::Refusal;

// Wraps read_segment_list as a callable for expect_refusals. The segment list reader takes a
// top-level array whose elements are read as strings, so every value in it is converted and none
// is skipped.
auto read_list = [](std::span<const uint8_t> bytes) { return read_segment_list(bytes); };
// Wraps Document::from_json the same way. The tests pass it both an object with a "field_values"
// member and a bare positional array such as [[[0, {...}]]]; unknown object members are skipped
// rather than read.
auto read_document = [](std::span<const uint8_t> bytes) { return Document::from_json(bytes); };

// Shared expected body for any raw byte below 0x20 inside a string. The cases below hit it with a
// tab, a newline and a NUL.
constexpr std::string_view kControl = "control character (\\u0000-\\u001F) found while parsing a string";

// Each case pairs an input with the expected error kind and the message with its position suffix
// removed. Array syntax goes through the list reader; object syntax needs a reader that accepts
// objects, so it goes through the document reader.
TEST(JsonSyntax, RefusesMalformedText) {
    // EOF messages name what was open when input ran out: "[" stops before any value, while ["a"
    // stops inside the list. A leading '-' commits to a number, so "-" and "-a" are InvalidNumber,
    // while "+1", NaN and Infinity never start a value. Comments, a byte order mark, \f and \v are
    // not whitespace here. Inputs holding NUL use the sv suffix, because a plain literal converted
    // to string_view would end at the first NUL.
    const Refusal cases[] = {
        {"[", JsonErrorKind::EofWhileParsing, "EOF while parsing a value"},
        {R"(["a")", JsonErrorKind::EofWhileParsing, "EOF while parsing a list"},
        {R"(["a",)", JsonErrorKind::EofWhileParsing, "EOF while parsing a value"},
        {R"(["a)", JsonErrorKind::EofWhileParsing, "EOF while parsing a string"},
        {R"(["a" "b"])", JsonErrorKind::ExpectedCommaOrEnd, "expected `,` or `]`"},
        {R"(["a",])", JsonErrorKind::TrailingComma, "trailing comma"},
        {R"(["a", ])", JsonErrorKind::TrailingComma, "trailing comma"},
        {R"([,"a"])", JsonErrorKind::ExpectedValue, "expected value"},
        {R"(['a'])", JsonErrorKind::ExpectedValue, "expected value"},
        {R"([tru])", JsonErrorKind::ExpectedValue, "expected value"},
        {R"([NaN])", JsonErrorKind::ExpectedValue, "expected value"},
        {R"([Infinity])", JsonErrorKind::ExpectedValue, "expected value"},
        {R"([-])", JsonErrorKind::InvalidNumber, "invalid number"},
        {R"([-a])", JsonErrorKind::InvalidNumber, "invalid number"},
        {R"([1.])", JsonErrorKind::InvalidNumber, "invalid number"},
        {R"([1.e5])", JsonErrorKind::InvalidNumber, "invalid number"},
        {R"([1e+])", JsonErrorKind::InvalidNumber, "invalid number"},
        {R"([+1])", JsonErrorKind::ExpectedValue, "expected value"},
        {R"([1e400])", JsonErrorKind::NumberOutOfRange, "number out of range"},
        {R"(["\x"])", JsonErrorKind::InvalidEscape, "invalid escape"},
        {R"(["\u12G4"])", JsonErrorKind::InvalidEscape, "invalid escape"},
        {R"(["\u12)", JsonErrorKind::InvalidEscape, "invalid escape"},
        {"[\"a\tb\"]", JsonErrorKind::ControlCharacter, kControl},
        {"[\"a\nb\"]", JsonErrorKind::ControlCharacter, kControl},
        {"[] // comment", JsonErrorKind::TrailingCharacters, "trailing characters"},
        {"/* comment */ []", JsonErrorKind::ExpectedValue, "expected value"},
        {"[]\f", JsonErrorKind::TrailingCharacters, "trailing characters"},
        {"\v[]", JsonErrorKind::ExpectedValue, "expected value"},
        {"[] []", JsonErrorKind::TrailingCharacters, "trailing characters"},
        {"\xEF\xBB\xBF[]", JsonErrorKind::ExpectedValue, "expected value"},
        // A NUL byte ends nothing: it is refused wherever it stands.
        {"\0"sv, JsonErrorKind::ExpectedValue, "expected value"},
        {"[]\0"sv, JsonErrorKind::TrailingCharacters, "trailing characters"},
        {"[] \0 "sv, JsonErrorKind::TrailingCharacters, "trailing characters"},
        {"[\"a\"\0]"sv, JsonErrorKind::ExpectedCommaOrEnd, "expected `,` or `]`"},
        {"[\"a\0\"]"sv, JsonErrorKind::ControlCharacter, kControl},
    };
    // 1e400 is refused here as out of range because a segment list reads every value, so the
    // number must be converted.
    testing::expect_refusals(cases, read_list);

    // "x" is an unknown member whose value is skipped, yet a leading zero in 01 or -01 is still
    // InvalidNumber. In [0 1] the zero ends the number and the 1 is a second token, so the error
    // is a missing comma instead.
    const Refusal object_cases[] = {
        {R"({"field_values": [],})", JsonErrorKind::TrailingComma, "trailing comma"},
        {R"({"field_values" []})", JsonErrorKind::ExpectedColon, "expected `:`"},
        {R"({"x": 1 "field_values": []})", JsonErrorKind::ExpectedCommaOrEnd, "expected `,` or `}`"},
        {R"({"field_values")", JsonErrorKind::EofWhileParsing, "EOF while parsing an object"},
        {R"({"field_values": [])", JsonErrorKind::EofWhileParsing, "EOF while parsing an object"},
        {R"({)", JsonErrorKind::EofWhileParsing, "EOF while parsing an object"},
        {R"({,})", JsonErrorKind::KeyMustBeString, "key must be a string"},
        {R"({"x": [01], "field_values": []})", JsonErrorKind::InvalidNumber, "invalid number"},
        {R"({"x": [0 1], "field_values": []})", JsonErrorKind::ExpectedCommaOrEnd, "expected `,` or `]`"},
        {R"({"x": -01, "field_values": []})", JsonErrorKind::InvalidNumber, "invalid number"},
    };
    // Object-level failures such as the missing colon or the non-string key surface from the
    // document reader, with '}' named in the comma message instead of ']'.
    testing::expect_refusals(object_cases, read_document);
}

// Every malformed UTF-8 sequence inside a string yields InvalidUtf8 with one fixed message. The
// last case ends the input partway through a multibyte character and must still report bad UTF-8,
// not EOF.
TEST(JsonSyntax, RefusesInvalidUtf8InStrings) {
    const std::string cases[] = {
        "[\"\xC3\x28\"]",          // continuation byte missing
        "[\"\x80\"]",              // lone continuation byte
        "[\"\xC0\xAF\"]",          // overlong
        "[\"\xE0\x80\xAF\"]",      // overlong, three bytes
        "[\"\xED\xA0\x80\"]",      // an encoded surrogate
        "[\"\xF4\x90\x80\x80\"]",  // beyond U+10FFFF
        "[\"\xF5\x80\x80\x80\"]",
        "[\"\xFF\"]",
        "[\"ok\xE2\x82",  // cut inside a character at the end
    };
    // std::string is used so that the \xNN escapes keep their exact bytes whatever their
    // neighbours.
    for (const std::string& input : cases) {
        SCOPED_TRACE(input);
        const auto result = read_segment_list(bytes_of(input));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, JsonErrorKind::InvalidUtf8) << result.error().message;
        EXPECT_EQ(testing::message_body(result.error()), "invalid UTF-8 in string");
    }
    // Outside strings a stray byte is just not JSON.
    const auto outside = read_segment_list(bytes_of("[\xC3\xA9]"));
    ASSERT_FALSE(outside.has_value());
    EXPECT_EQ(outside.error().kind, JsonErrorKind::ExpectedValue);
    // Every valid width passes, in keys and values.
    const auto ok =
        read_segment_list(bytes_of("[\"\x7F\xC2\x80\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\"]"));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->at(0), "\x7F\xC2\x80\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF");
}

TEST(JsonSyntax, RefusesLoneSurrogateEscapes) {
    const std::string_view cases[] = {
        R"(["\uDC00"])",  // low surrogate first
        R"(["a\udfffb"])",
        R"(["\uD800"])",        // high surrogate at the end of the string
        R"(["\uD800x"])",       // high surrogate before a plain character
        R"(["\uD800\n"])",      // ... or before another escape
        R"(["\uD800\u0041"])",  // ... or before a non-surrogate
        R"(["\uD800\uD800"])",  // ... or before a second high surrogate
        R"(["\uDC00\uD800"])",  // a pair in the wrong order
    };
    for (std::string_view input : cases) {
        SCOPED_TRACE(std::string(input));
        const auto result = read_segment_list(bytes_of(input));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, JsonErrorKind::InvalidCodePoint) << result.error().message;
        EXPECT_EQ(testing::message_body(result.error()), "lone surrogate in hex escape");
    }
    // A member name is read to be compared, even when its value is skipped.
    for (std::string_view input : {R"({"\uDC00": 1, "field_values": []})", R"({"\uD800": 1, "field_values": []})"}) {
        SCOPED_TRACE(std::string(input));
        const auto result = Document::from_json(bytes_of(input));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, JsonErrorKind::InvalidCodePoint);
    }
    // Two well-formed pairs, one in lowercase hex, each decoded to a single four-byte character.
    const auto pair = read_segment_list(bytes_of(R"(["\uD83D\uDE00\udbff\udfff"])"));
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(pair->at(0), "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
}

TEST(JsonPosition, CountsLinesAndColumnsInBytes) {
    struct Case {
        std::string_view input;
        size_t line;
        size_t column;
    };
    const Case cases[] = {
        {"", 1, 0},
        {"\n\n", 3, 0},                                       // nothing but whitespace
        {"[\"a\" \"b\"]", 1, 6},                              // the unexpected string's quote
        {"[\n  \"a\",\n  5\n]", 3, 3},                        // after the number
        {"[\n  \"a\",\n  \"b\"\n] x", 4, 3},                  // the trailing character
        {"[\"\xC3\xA9\xC3\xA9\",\n \"ok\", \"\\q\"]", 2, 9},  // the escape's backslash
        {"[\"a\",\r\n true]", 2, 5},                          // CR ends no line
        {"[\"ab\\udc00\"]", 1, 5},                            // the unpaired escape's backslash
        {"[\"\\ud800\\ud800\\udc00\"]", 1, 3},                // ... the first of two
        {"[\"\\ud83d\\ude00\",\n \"\\ud800\"]", 2, 3},        // ... after a pair
        {"[\"a\",\n 1e400]", 2, 6},                           // the end of the number
        {"[\"a\",\n 10e308]", 2, 7},
    };
    // Every case is invalid for the list reader, either as syntax or because a non-string element
    // is met.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        const auto result = read_segment_list(bytes_of(c.input));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().line, c.line) << result.error().message;
        EXPECT_EQ(result.error().column, c.column) << result.error().message;
        // Called only for its check that the message suffix agrees with line and column; the
        // returned body is discarded.
        testing::message_body(result.error());
    }

    const std::string document =
        "{\n"
        "  \"field_values\": [\n"
        "    [0, {\"text\": \"a\"}],\n"
        "    [1, {\"u64\": -3}]\n"
        "  ]\n"
        "}\n";
    const auto result = Document::from_json(bytes_of(document));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "invalid value: integer `-3`, expected u64 at line 4 column 18");
    EXPECT_EQ(result.error().line, 4u);
    EXPECT_EQ(result.error().column, 18u);

    // Failures met at a bracket count the bracket itself.
    const auto missing = Document::from_json(bytes_of("{\n  \"x\": 1\n}"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "missing field `field_values` at line 3 column 1");
}

// Each shape is 100000 levels deep. Reading it requires stepping over that nesting without
// exhausting the stack, both when it is skipped and when it is refused.
TEST(JsonNesting, StepsOverDeepValuesWithoutRecursion) {
    constexpr size_t kDepth = 100000;
    const std::string deep_arrays = std::string(kDepth, '[') + std::string(kDepth, ']');
    std::string deep_objects;  // {"a":{"a":...1}}
    // Builds {"a":{"a":...1}...} with the same depth as the arrays.
    for (size_t i = 0; i < kDepth; ++i) deep_objects += "{\"a\":";
    deep_objects += "1" + std::string(kDepth, '}');

    for (const std::string* deep : std::array<const std::string*, 2>{&deep_arrays, &deep_objects}) {
        // The deep value sits under an unknown key "x", and the field_values after it must still
        // be read as one entry.
        const std::string skipped = "{\"x\": " + *deep + ", \"field_values\": [[0, {\"u64\": 1}]]}";
        const auto result = Document::from_json(bytes_of(skipped));
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(result->field_values.size(), 1u);

        // Unclosed, and in a place that takes no such value.
        const auto open = Document::from_json(bytes_of("{\"x\": " + deep->substr(0, deep->size() / 2)));
        ASSERT_FALSE(open.has_value());
        EXPECT_EQ(open.error().kind, JsonErrorKind::EofWhileParsing);
        // Here the deep value is the first element of a bytes array, where a number is expected,
        // so the failure is a type error at the first bracket.
        const auto typed = Document::from_json(bytes_of("[[[0, {\"bytes\": [" + *deep + "]}]]]"));
        ASSERT_FALSE(typed.has_value());
        EXPECT_EQ(typed.error().kind, JsonErrorKind::InvalidType);
    }
}

// The parser's own overflow test refuses some numbers that are in range; they
// are read as their value, and their text still shows in messages.
TEST(JsonNumbers, ReadsInRangeNumbersTheParserFindsTooLong) {
    // 401 digits, so the integer alone is 1e400.
    const std::string huge_integer = "1" + std::string(400, '0');  // 1e400
    struct Case {
        std::string input;
        double expected;
    };
    // Each text is within double range once fully evaluated. For example, 1e400 + 0.5 scaled by
    // 1e-400 is 1.0 plus about 5e-401, which rounds to 1.0. The last case has 17 + 292 = 309
    // digits, which is 1.7976931348623157e308, the largest finite double.
    const Case cases[] = {
        {"0e400", 0.0},
        {"0.0E+999", 0.0},
        {"-0e400", -0.0},
        {huge_integer + "e-395", 1e5},
        {huge_integer + ".5e-400", 1.0},
        {"17976931348623157" + std::string(292, '0'), 1.7976931348623157e308},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // Each input appears three times: skipped in an unknown array, read as f64, and as the
        // content of a text string.
        const std::string text = "{\"skipped\": [" + c.input + "], \"field_values\": [[0, {\"f64\": " + c.input +
                                 "}], [1, {\"text\": \"" + c.input + "\"}]]}";
        const auto result = Document::from_json(bytes_of(text));
        ASSERT_TRUE(result.has_value()) << result.error().message;
        ASSERT_EQ(result->field_values.size(), 2u);
        // Field order follows field_values, so entry 0 holds the f64 and entry 1 holds the text.
        const double value = std::get<double>(result->field_values[0].second);
        EXPECT_EQ(value, c.expected);
        // EXPECT_EQ treats 0.0 and -0.0 as equal, so the sign bit is compared on its own to prove
        // "-0e400" stays negative.
        EXPECT_EQ(std::signbit(value), std::signbit(c.expected));
        // The string holding the number's text must come back exactly as written.
        EXPECT_EQ(std::get<std::string>(result->field_values[1].second), c.input);
    }

    // In the first case the message quotes 0e400 as written. In the second, reading an in-range
    // long number first must not let a later 1e400 through.
    const Refusal refusals[] = {
        // The text as written shows in the message.
        {R"([[[0, {"u64": 0e400}]]])", JsonErrorKind::InvalidType,
         "invalid type: floating point `0e400`, expected u64"},
        // Numbers still out of range after one was read are refused.
        {R"([[[0, {"f64": 0e400}], [1, {"f64": 1e400}]]])", JsonErrorKind::NumberOutOfRange, "number out of range"},
    };
    testing::expect_refusals(refusals, read_document);
    // Each of these is beyond the largest finite double: 1.8e309, 1e400 with or without a
    // fraction, and 1e400 scaled by 1e-10, which is still 1e390.
    for (const std::string& out_of_range :
         {"1" + std::string(400, '0'), "18" + std::string(308, '0'), huge_integer + ".5", huge_integer + "e-10"}) {
        const auto result = Document::from_json(bytes_of("[[[0, {\"f64\": " + out_of_range + "}]]]"));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, JsonErrorKind::NumberOutOfRange);
    }

    // Positions after a rewritten number are those of the text as written.
    const auto late = Document::from_json(bytes_of("{\"x\": 0e400,\n \"field_values\": 5}"));
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error().message, "invalid type: integer `5`, expected a sequence at line 2 column 18");
}

// A skipped value is held to the grammar alone: its numbers are never
// converted and its strings never decoded into text, so neither the float
// range nor unpaired surrogate escapes concern it. Read values keep both checks,
// also when they follow a skipped one.
TEST(JsonSkipping, SkippedValuesAreCheckedOnlyAsGrammar) {
    // 200000 digits, far longer than any double needs.
    const std::string long_integer(200000, '7');
    // Each value goes under unknown keys at several depths. All are valid grammar, even though
    // reading them as numbers or text would fail.
    const std::string skipped_values[] = {
        "1e400",
        "-1e400",
        "1e309",
        "2e308",  // within the parser's exponent limit, beyond the range all the same
        "-1.5e99999999999",
        long_integer,
        "-" + long_integer,
        long_integer + ".5e3",
        R"("\ud800")",
        R"("\uDC00")",
        R"("a\udfffb\uD800\uD800")",
        R"("\uDBFF\u0041\uDBFF\"")",
        R"({"\ud800": 1e400, "x": ["\udc00", -1e400, {"y": [[1e999]]}]})",
        R"([1e400, "\ud800", 0e400, "\ud83d\ude00"])",
    };
    // Read values around the skipped ones, so that a rewritten input must
    // still give them exactly.
    const Document expected{{{0, FieldValue{1.5}},
                             {1, FieldValue{std::string("\xF0\x9F\x98\x80\xC3\xA9")}},
                             {2, FieldValue{SparseVector{{7}, {0.25f}}}}}};
    for (const std::string& value : skipped_values) {
        SCOPED_TRACE(value.substr(0, 60));
        // The value is skipped three times: before field_values, inside the sparse_vector object
        // under "b", and after field_values under "c".
        const std::string document = R"({"a": )" + value + R"(, "field_values": [[0, {"f64": 1.5}], )" +
                                     R"([1, {"text": "\ud83d\ude00\u00e9"}], )" + R"([2, {"sparse_vector": {"b": )" +
                                     value + R"(, "indices": [7], "values": [0.25]}}]], "c": )" + value + "}";
        const auto doc = Document::from_json(bytes_of(document));
        ASSERT_TRUE(doc.has_value()) << doc.error().message;
        EXPECT_EQ(*doc, expected);

        // In the schema the value is skipped at the top level, in a field, in its
        // sparse_vector_config and in a query router.
        const std::string schema = R"({"a": )" + value + R"(, "fields": [{"name": "t", "b": )" + value +
                                   R"(, "field_type": "text", "indexed": true, "stored": true,)" +
                                   R"( "sparse_vector_config": {"c": )" + value +
                                   R"(, "index_size": "U32", "weight_quantization": "UInt8"}}],)" +
                                   R"( "name_to_field": {"t": 0}, "query_routers": [{"d": )" + value +
                                   R"(, "pattern": "p", "substitution": "s", "target_field": "t"}]})";
        const auto read = Schema::from_json(bytes_of(schema));
        ASSERT_TRUE(read.has_value()) << read.error().message;
        // The field is found by name through name_to_field, which maps "t" to index 0.
        EXPECT_EQ(read->get_field("t"), Field{0});
        ASSERT_EQ(read->fields.size(), 1u);
        EXPECT_EQ(read->fields[0].sparse_vector_config->weight_quantization, structures::WeightQuantization::UInt8);
        ASSERT_EQ(read->query_routers.size(), 1u);
        EXPECT_EQ(read->query_routers[0].target_field, "t");
    }

    // The same tokens where they are read.
    const Refusal document_refusals[] = {
        {R"([[[0, {"f64": 1e400}]]])", JsonErrorKind::NumberOutOfRange, "number out of range"},
        {R"({"x": 1e400, "field_values": [[0, {"f64": -1e400}]]})", JsonErrorKind::NumberOutOfRange,
         "number out of range"},
        {R"({"x": "\ud800", "field_values": [[0, {"f64": 2e308}]]})", JsonErrorKind::NumberOutOfRange,
         "number out of range"},
        {R"([[[0, {"sparse_vector": [[], [1e400]]}]]])", JsonErrorKind::NumberOutOfRange, "number out of range"},
        {R"([[[0, {"text": 1e400}]]])", JsonErrorKind::NumberOutOfRange, "number out of range"},
        {R"([[[0, {"text": "\ud800"}]]])", JsonErrorKind::InvalidCodePoint, "lone surrogate in hex escape"},
        {R"({"x": 1e400, "field_values": [[0, {"text": "\udc00"}]]})", JsonErrorKind::InvalidCodePoint,
         "lone surrogate in hex escape"},
        {R"({"x": "\ud800", "field_values": [[0, {"text": "ok\uD800\uD800\uDC00"}]]})", JsonErrorKind::InvalidCodePoint,
         "lone surrogate in hex escape"},
        {R"({"x": 1e400, "field_values": [[0, {"\ud800": 1}]]})", JsonErrorKind::InvalidCodePoint,
         "lone surrogate in hex escape"},
        // Not numbers at all, after one that is rewritten: still refused.
        {R"({"x": [1e400, {"y": --1e400}], "field_values": []})", JsonErrorKind::InvalidNumber, "invalid number"},
        {R"({"x": 1e400, "y": --1, "field_values": []})", JsonErrorKind::InvalidNumber, "invalid number"},
        {R"({"x": 0e400, "y": ---0, "field_values": []})", JsonErrorKind::InvalidNumber, "invalid number"},
        {R"({"x": 1e400, "y": - 1, "field_values": []})", JsonErrorKind::InvalidNumber, "invalid number"},
        {R"({"x": 1e400, "y": 1.-1, "field_values": []})", JsonErrorKind::InvalidNumber, "invalid number"},
        {R"({"x": 1e400, "y": [2e-+1e400], "field_values": []})", JsonErrorKind::InvalidNumber, "invalid number"},
    };
    testing::expect_refusals(document_refusals, read_document);
    // Keys of name_to_field and elements of default_fields are read. The last case uses the
    // positional array form, where a field's name is read too.
    const Refusal schema_refusals[] = {
        {R"({"x": 1e400, "fields": [], "name_to_field": {"\udc00": 0}})", JsonErrorKind::InvalidCodePoint,
         "lone surrogate in hex escape"},
        {R"({"x": "\ud800", "fields": [], "name_to_field": {}, "default_fields": [1e400]})",
         JsonErrorKind::NumberOutOfRange, "number out of range"},
        {R"([[["\ud800", "text", true, true, null]], {}])", JsonErrorKind::InvalidCodePoint,
         "lone surrogate in hex escape"},
    };
    testing::expect_refusals(schema_refusals, [](auto bytes) { return Schema::from_json(bytes); });
    // Nothing in a segment list is skipped.
    const Refusal list_refusals[] = {
        {R"(["a", "\ud800"])", JsonErrorKind::InvalidCodePoint, "lone surrogate in hex escape"},
        {R"(["a", 1e400])", JsonErrorKind::NumberOutOfRange, "number out of range"},
    };
    testing::expect_refusals(list_refusals, read_list);
}

// Touches every token kind, escape and encoding width the readers handle.
constexpr std::string_view kFullDocument =
    R"({"id": [null, true, false, -1.5e-3, {"k": "v"}], "field_values": [)"
    R"([0, {"text": "caf\u00e9 \ud83d\ude00 \u00e9 \"q\""}], [1, {"u64": 18446744073709551615}], )"
    R"([2, {"i64": -9223372036854775808}], [3, {"f64": -0.5e1}], [4, {"bytes": [0, 255]}], )"
    R"([5, {"sparse_vector": {"indices": [1, 2], "values": [0.5, 1e39]}}], [6, {"text": "é"}]]})";

TEST(JsonDamage, EveryCutOfADocumentFails) {
    // The full text must parse, so any refusal below is caused by the cut or the damage alone.
    ASSERT_TRUE(Document::from_json(bytes_of(kFullDocument)).has_value());
    // Every proper prefix, from empty up to one byte short, must fail.
    for (size_t len = 0; len < kFullDocument.size(); ++len) {
        SCOPED_TRACE(len);
        const auto result = Document::from_json(bytes_of(kFullDocument.substr(0, len)));
        ASSERT_FALSE(result.has_value());
        const JsonErrorKind kind = result.error().kind;
        // A cut inside an escape or a character spoils it before the end.
        EXPECT_TRUE(kind == JsonErrorKind::EofWhileParsing || kind == JsonErrorKind::InvalidEscape ||
                    kind == JsonErrorKind::InvalidCodePoint || kind == JsonErrorKind::InvalidUtf8)
            << result.error().message;
        EXPECT_EQ(result.error().line, 1u);
        // The column can never exceed the number of bytes given.
        EXPECT_LE(result.error().column, len);
        testing::message_body(result.error());
    }
}

// Each byte of the document is replaced in turn by each of 16 bytes: structural characters, number
// characters, a space, two control bytes and two non-ASCII bytes. The result may parse or fail. On
// failure, the column must stay within the input and the message must carry a suffix matching its
// position.
TEST(JsonDamage, DamagedBytesAreReadOrRefusedCleanly) {
    const uint8_t replacements[] = {'"', '\\', '{', '}', '[',  ']',  ',',  ':',
                                    '0', '-',  'e', ' ', 0x00, 0x1F, 0x80, 0xFF};
    std::string damaged(kFullDocument);
    for (size_t i = 0; i < damaged.size(); ++i) {
        const char original = damaged[i];
        for (uint8_t b : replacements) {
            damaged[i] = static_cast<char>(b);
            const auto result = Document::from_json(bytes_of(damaged));
            if (!result.has_value()) {
                SCOPED_TRACE(damaged);
                EXPECT_LE(result.error().column, damaged.size());
                testing::message_body(result.error());
            }
        }
        // Restoring the byte keeps each parse exactly one byte away from kFullDocument.
        damaged[i] = original;
    }
}

}  // namespace
}  // namespace quenda::dsl

/*
 * Tests parsing a JSON document into pairs of field id and value, in two forms: an object form
 * with a field_values key and a one-element array form. Each value is an object with one member,
 * which names a variant (text, u64, i64, f64, bytes or sparse_vector) and holds its payload.
 * Success cases compare the parsed document with an expected one. Refusal cases go through
 * expect_refusals, which checks each input's error kind and exact message. Integers and
 * floating-point numbers are told apart by their written form before the target type is checked,
 * which decides many of the expected kinds.
 */
#include "dsl/document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json_expect.h"

namespace quenda::dsl {
namespace {

using testing::bytes_of;
using testing::Refusal;

// A failed parse is recorded as a test failure carrying its message, and an empty Document is
// returned so the caller's comparison still runs instead of reading an error as a value.
Document parse_ok(std::string_view text) {
    auto result = Document::from_json(bytes_of(text));
    EXPECT_TRUE(result.has_value()) << (result.has_value() ? "" : result.error().message);
    return result.has_value() ? std::move(result).value() : Document{};
}

// The single value of a document whose only pair is (0, value).
FieldValue value_of(std::string_view value_json) {
    // Wraps the value as the payload of field 0 in the object form, so each variant case spells
    // only its value object.
    const Document d = parse_ok(R"({"field_values": [[0, )" + std::string(value_json) + "]]}");
    EXPECT_EQ(d.field_values.size(), 1u);
    // Returns a default FieldValue when nothing was parsed, after the size check has already
    // reported the failure.
    return d.field_values.empty() ? FieldValue{} : d.field_values[0].second;
}

// The object form holds the pairs under field_values, and the array form holds them as its single
// element. Either form, with white space anywhere between tokens (value objects included), must
// give the same document, and an empty list of pairs gives the default document.
TEST(DocumentFromJson, ReadsBothShapes) {
    // The expected pairs are written in input order, as the parse keeps them.
    const Document hello{{{0, FieldValue{std::string("hello")}}, {2, FieldValue{uint64_t{7}}}}};
    struct Case {
        std::string_view input;
        Document expected;
    };
    const Case cases[] = {
        {R"({"field_values": [[0, {"text": "hello"}], [2, {"u64": 7}]]})", hello},
        {R"([[[0, {"text": "hello"}], [2, {"u64": 7}]]])", hello},
        {" \n[ [ [0,{\"text\":\"hello\"}] , [2,{\"u64\":7}] ] ]\r\n\t ", hello},
        {"[[[0, {\n \"text\" :\t\"hello\" \r\n\t}], [2, { \"u64\": 7 }]]]", hello},
        {R"({"field_values": []})", Document{}},
        {R"([[]])", Document{}},
        // Unknown keys, whatever their values, are stepped over.
        {R"({"id": {"a": [1, {"b": null}]}, "field_values": [[0, {"text": "hello"}], [2, {"u64": 7}]],
             "more": [[[]]], "id": "again"})",
         hello},
        {R"({"skipped": [[{"x": 1e999}]], "field_values": [[0, {"text": "hello"}], [2, {"u64": 7}]],
             "more": -2e308, "text": "\ud800"})",
         hello},
        // Field ids are neither checked nor merged.
        {R"([[[4294967295, {"i64": -1}], [3, {"text": "a"}], [3, {"text": "b"}]]])",
         Document{{{4294967295u, FieldValue{int64_t{-1}}},
                   {3, FieldValue{std::string("a")}},
                   {3, FieldValue{std::string("b")}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        EXPECT_EQ(parse_ok(c.input), c.expected);
    }
}

// An f64 payload takes any JSON number. Integers such as 3 and -2 are converted, and
// 18446744073709551616 (2^64) and -9223372036854775809, which lie beyond u64 and i64, are still
// read as doubles. The extremes of double, 1.7976931348623157e308 and the smallest subnormal
// 4.9e-324, come back exactly. 1e-400 lies below even the smallest subnormal and rounds to 0,
// whereas 1e400 is refused as out of range.
TEST(DocumentFromJson, ReadsEveryVariant) {
    struct Case {
        std::string_view value;
        FieldValue expected;
    };
    const Case cases[] = {
        {R"({"text": ""})", std::string()},
        {R"({"text": "a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"})", std::string("a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80")},
        {R"({"text": "nul\u0000inside"})", std::string("nul\0inside", 10)},
        {R"({"u64": 0})", uint64_t{0}},
        {R"({"u64": 18446744073709551615})", std::numeric_limits<uint64_t>::max()},
        {R"({"i64": -9223372036854775808})", std::numeric_limits<int64_t>::min()},
        {R"({"i64": 9223372036854775807})", std::numeric_limits<int64_t>::max()},
        {R"({"i64": 5})", int64_t{5}},
        {R"({"f64": 3})", 3.0},
        {R"({"f64": -2})", -2.0},
        {R"({"f64": 0.1})", 0.1},
        {R"({"f64": 18446744073709551616})", 18446744073709551616.0},
        {R"({"f64": -9223372036854775809})", -9223372036854775809.0},
        {R"({"f64": 1.7976931348623157e308})", std::numeric_limits<double>::max()},
        {R"({"f64": 4.9e-324})", std::numeric_limits<double>::denorm_min()},
        {R"({"f64": 1e-400})", 0.0},
        {R"({"bytes": []})", std::vector<uint8_t>{}},
        {R"({"bytes": [0, 255, 7]})", std::vector<uint8_t>{0, 255, 7}},
        {R"({"sparse_vector": {"indices": [1, 4294967295], "values": [0.5, -2]}})",
         SparseVector{{1, 4294967295u}, {0.5f, -2.0f}}},
        {R"({"sparse_vector": {"values": [1.5], "extra": {"x": []}, "indices": [3, 1, 3]}})",
         SparseVector{{3, 1, 3}, {1.5f}}},
        {R"({"sparse_vector": [[], []]})", SparseVector{}},
        {R"({"sparse_vector": [[2], [1e39, -1e39, 1e-50, 0.1]]})",
         SparseVector{{2},
                      {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 0.0f, 0.1f}}},
        {R"({"sparse_vector": [[], [16777217, 0.30000001192092896]]})", SparseVector{{}, {16777216.0f, 0.3f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value));
        EXPECT_EQ(value_of(c.value), c.expected);
    }
}

TEST(DocumentFromJson, NegativeZeroIsAFloat) {
    // -0 is written like an integer but read as a float, so an f64 payload keeps its sign, while a
    // u64 payload refuses the same text as floating point.
    const FieldValue v = value_of(R"({"f64": -0})");
    ASSERT_TRUE(std::holds_alternative<double>(v));
    EXPECT_TRUE(std::signbit(std::get<double>(v)));
    // A sparse value narrowed to f32 keeps the sign of zero as well.
    const FieldValue w = value_of(R"({"sparse_vector": [[], [-0]]})");
    EXPECT_TRUE(std::signbit(std::get<SparseVector>(w).values.at(0)));
}

// Faults are grouped by where they occur, and both kind and full message are compared, so changing
// either the wording or the classification breaks a case.
TEST(DocumentFromJson, RefusesMalformedDocuments) {
    // A number counts as an integer or floating point by its text, before the target type is
    // checked: an integer out of range is InvalidValue, and a float where an integer is wanted is
    // InvalidType. So -1 and 4294967296 (2^32) fail a u32 id by value, while 1.0 and -0 fail by
    // type. 18446744073709551616 (2^64) fits no integer and counts as floating point, so u64
    // refuses it by type. i64 refuses 9223372036854775808 (2^63) by value, but
    // -9223372036854775809, which lies below its range, by type.
    const Refusal cases[] = {
        // The document.
        {"", JsonErrorKind::EofWhileParsing, "EOF while parsing a value"},
        {" \n\t", JsonErrorKind::EofWhileParsing, "EOF while parsing a value"},
        {"5", JsonErrorKind::InvalidType, "invalid type: integer `5`, expected struct Document"},
        {"null", JsonErrorKind::InvalidType, "invalid type: null, expected struct Document"},
        {"[]", JsonErrorKind::InvalidLength, "invalid length 0, expected struct Document with 1 element"},
        {"{}", JsonErrorKind::MissingField, "missing field `field_values`"},
        {R"({"other": 1})", JsonErrorKind::MissingField, "missing field `field_values`"},
        {R"({"field_values": [], "field_values": []})", JsonErrorKind::DuplicateField,
         "duplicate field `field_values`"},
        {"[[], []]", JsonErrorKind::TrailingCharacters, "trailing characters"},
        {"[[]] x", JsonErrorKind::TrailingCharacters, "trailing characters"},
        {"[[]]]", JsonErrorKind::TrailingCharacters, "trailing characters"},
        // The list of pairs and each pair.
        {R"({"field_values": {}})", JsonErrorKind::InvalidType, "invalid type: map, expected a sequence"},
        {R"({"field_values": "x"})", JsonErrorKind::InvalidType, R"(invalid type: string "x", expected a sequence)"},
        {"[[5]]", JsonErrorKind::InvalidType, "invalid type: integer `5`, expected a tuple of size 2"},
        {R"([[{"0": {"u64": 1}}]])", JsonErrorKind::InvalidType, "invalid type: map, expected a tuple of size 2"},
        {"[[[]]]", JsonErrorKind::InvalidLength, "invalid length 0, expected a tuple of size 2"},
        {"[[[0]]]", JsonErrorKind::InvalidLength, "invalid length 1, expected a tuple of size 2"},
        {R"([[[0, {"u64": 1}, 2]]])", JsonErrorKind::TrailingCharacters, "trailing characters"},
        // Field ids.
        {R"([[[4294967296, {"u64": 1}]]])", JsonErrorKind::InvalidValue,
         "invalid value: integer `4294967296`, expected u32"},
        {R"([[[-1, {"u64": 1}]]])", JsonErrorKind::InvalidValue, "invalid value: integer `-1`, expected u32"},
        {R"([[[1.0, {"u64": 1}]]])", JsonErrorKind::InvalidType, "invalid type: floating point `1.0`, expected u32"},
        {R"([[["1", {"u64": 1}]]])", JsonErrorKind::InvalidType, R"(invalid type: string "1", expected u32)"},
        // Payload numbers.
        {R"([[[0, {"u64": -1}]]])", JsonErrorKind::InvalidValue, "invalid value: integer `-1`, expected u64"},
        {R"([[[0, {"u64": 1.0}]]])", JsonErrorKind::InvalidType, "invalid type: floating point `1.0`, expected u64"},
        {R"([[[0, {"u64": 1e2}]]])", JsonErrorKind::InvalidType, "invalid type: floating point `1e2`, expected u64"},
        {R"([[[0, {"u64": -0}]]])", JsonErrorKind::InvalidType, "invalid type: floating point `-0`, expected u64"},
        {R"([[[0, {"u64": 18446744073709551616}]]])", JsonErrorKind::InvalidType,
         "invalid type: floating point `18446744073709551616`, expected u64"},
        {R"([[[0, {"u64": "1"}]]])", JsonErrorKind::InvalidType, R"(invalid type: string "1", expected u64)"},
        {R"([[[0, {"i64": 9223372036854775808}]]])", JsonErrorKind::InvalidValue,
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"([[[0, {"i64": -9223372036854775809}]]])", JsonErrorKind::InvalidType,
         "invalid type: floating point `-9223372036854775809`, expected i64"},
        {R"([[[0, {"i64": 0.5}]]])", JsonErrorKind::InvalidType, "invalid type: floating point `0.5`, expected i64"},
        {R"([[[0, {"f64": "1"}]]])", JsonErrorKind::InvalidType, R"(invalid type: string "1", expected f64)"},
        {R"([[[0, {"f64": null}]]])", JsonErrorKind::InvalidType, "invalid type: null, expected f64"},
        {R"([[[0, {"f64": 1e400}]]])", JsonErrorKind::NumberOutOfRange, "number out of range"},
        {R"([[[0, {"f64": -1.8e308}]]])", JsonErrorKind::NumberOutOfRange, "number out of range"},
        // Other payloads.
        {R"([[[0, {"text": 5}]]])", JsonErrorKind::InvalidType, "invalid type: integer `5`, expected a string"},
        {R"([[[0, {"bytes": [256]}]]])", JsonErrorKind::InvalidValue, "invalid value: integer `256`, expected u8"},
        {R"([[[0, {"bytes": [-1]}]]])", JsonErrorKind::InvalidValue, "invalid value: integer `-1`, expected u8"},
        {R"([[[0, {"bytes": [1.5]}]]])", JsonErrorKind::InvalidType, "invalid type: floating point `1.5`, expected u8"},
        {R"([[[0, {"bytes": "AAE="}]]])", JsonErrorKind::InvalidType,
         R"(invalid type: string "AAE=", expected a sequence)"},
        {R"([[[0, {"sparse_vector": {}}]]])", JsonErrorKind::MissingField, "missing field `indices`"},
        {R"([[[0, {"sparse_vector": {"values": []}}]]])", JsonErrorKind::MissingField, "missing field `indices`"},
        {R"([[[0, {"sparse_vector": {"indices": []}}]]])", JsonErrorKind::MissingField, "missing field `values`"},
        {R"([[[0, {"sparse_vector": {"indices": [], "indices": []}}]]])", JsonErrorKind::DuplicateField,
         "duplicate field `indices`"},
        {R"([[[0, {"sparse_vector": []}]]])", JsonErrorKind::InvalidLength,
         "invalid length 0, expected struct variant FieldValue::SparseVector with 2 elements"},
        {R"([[[0, {"sparse_vector": [[]]}]]])", JsonErrorKind::InvalidLength,
         "invalid length 1, expected struct variant FieldValue::SparseVector with 2 elements"},
        {R"([[[0, {"sparse_vector": [[], [], []]}]]])", JsonErrorKind::TrailingCharacters, "trailing characters"},
        {R"([[[0, {"sparse_vector": 5}]]])", JsonErrorKind::InvalidType,
         "invalid type: integer `5`, expected struct variant FieldValue::SparseVector"},
        {R"([[[0, {"sparse_vector": {"indices": {}, "values": []}}]]])", JsonErrorKind::InvalidType,
         "invalid type: map, expected a sequence"},
        {R"([[[0, {"sparse_vector": [[-1], []]}]]])", JsonErrorKind::InvalidValue,
         "invalid value: integer `-1`, expected u32"},
        {R"([[[0, {"sparse_vector": [[4294967296], []]}]]])", JsonErrorKind::InvalidValue,
         "invalid value: integer `4294967296`, expected u32"},
        {R"([[[0, {"sparse_vector": [[1.0], []]}]]])", JsonErrorKind::InvalidType,
         "invalid type: floating point `1.0`, expected u32"},
        {R"([[[0, {"sparse_vector": [[], ["a"]]}]]])", JsonErrorKind::InvalidType,
         R"(invalid type: string "a", expected f32)"},
        // The value object.
        {R"([[[0, "text"]]])", JsonErrorKind::InvalidType, "invalid type: unit variant, expected newtype variant"},
        {R"([[[0, "bytes"]]])", JsonErrorKind::InvalidType, "invalid type: unit variant, expected newtype variant"},
        {R"([[[0, "sparse_vector"]]])", JsonErrorKind::InvalidType,
         "invalid type: unit variant, expected struct variant"},
        {R"([[[0, "Text"]]])", JsonErrorKind::UnknownVariant,
         "unknown variant `Text`, expected one of `text`, `u64`, `i64`, `f64`, `bytes`, `sparse_vector`"},
        {R"([[[0, {"Text": "a"}]]])", JsonErrorKind::UnknownVariant,
         "unknown variant `Text`, expected one of `text`, `u64`, `i64`, `f64`, `bytes`, `sparse_vector`"},
        {R"([[[0, {}]]])", JsonErrorKind::ExpectedValue, "expected value"},
        {R"([[[0, 5]]])", JsonErrorKind::ExpectedValue, "expected value"},
        {R"([[[0, [1]]]])", JsonErrorKind::ExpectedValue, "expected value"},
        {R"([[[0, true]]])", JsonErrorKind::ExpectedValue, "expected value"},
        {R"([[[0, null]]])", JsonErrorKind::ExpectedValue, "expected value"},
        {R"([[[0, {"text": "a", "u64": 1}]]])", JsonErrorKind::ExpectedValue, "expected value"},
        {R"([[[0, {"text": "a", "text": "b"}]]])", JsonErrorKind::ExpectedValue, "expected value"},
        {R"([[[0, {7: 1}]]])", JsonErrorKind::InvalidType, "invalid type: integer `7`, expected variant identifier"},
        {R"([[[0, {[1]: 1}]]])", JsonErrorKind::InvalidType, "invalid type: sequence, expected variant identifier"},
        {R"([[[0, {null: 1}]]])", JsonErrorKind::InvalidType, "invalid type: null, expected variant identifier"},
        {R"([[[0, {"text": "a")", JsonErrorKind::EofWhileParsing, "EOF while parsing an object"},
        // Elsewhere a member name that is not a string is malformed JSON.
        {R"({"field_values": [], 7: 1})", JsonErrorKind::KeyMustBeString, "key must be a string"},
    };
    // Payloads are checked against their variant: text wants a string and bytes an array of u8, so
    // a base64 string is a type error. A sparse vector object needs indices and values once each,
    // and indices is reported first when both are missing; its array form needs exactly two
    // arrays. A bare variant name reads as a unit variant and is refused, and names are
    // case-sensitive. Any other shape for the value, including an empty object, is ExpectedValue.
    // A non-string key inside a value object is refused as a bad variant identifier, unlike the
    // document object's KeyMustBeString.
    testing::expect_refusals(cases, [](auto bytes) { return Document::from_json(bytes); });
}

// The document's rules in order, each fault with the kind that rule names and
// the library's message for that kind. A value object takes one member:
// whatever stands after its payload but the closing brace is "expected value",
// and an array that has its last expected element takes only its closing
// bracket.
TEST(DocumentFromJson, EachRuleFailsWithItsKind) {
    // The variant list in the message follows the declaration order and is shared by every
    // unknown-variant case.
    constexpr std::string_view kVariants = "expected one of `text`, `u64`, `i64`, `f64`, `bytes`, `sparse_vector`";
    // Built once, so the object case and the bare-name case expect the same text.
    const std::string unknown_text = "unknown variant `Text`, " + std::string(kVariants);
    // The array form takes one element and then only its closing bracket. A second element, stray
    // text, or even a comma at the end of input counts as trailing characters, while a comma
    // directly before the bracket is a trailing comma and an unclosed list is EOF. Inside the list
    // of pairs, and inside a pair before its last element, a missing comma is expected `,` or `]`.
    // After a pair's second element the same one-element rule applies again, so another value or a
    // comma is trailing characters or a trailing comma.
    const Refusal cases[] = {
        // The document: an object or an array, nothing but white space around it.
        {"", JsonErrorKind::EofWhileParsing, "EOF while parsing a value"},
        {"]", JsonErrorKind::ExpectedValue, "expected value"},
        {"true", JsonErrorKind::InvalidType, "invalid type: boolean `true`, expected struct Document"},
        {"1.5", JsonErrorKind::InvalidType, "invalid type: floating point `1.5`, expected struct Document"},
        {R"("field_values")", JsonErrorKind::InvalidType,
         R"(invalid type: string "field_values", expected struct Document)"},
        {"[[]] [", JsonErrorKind::TrailingCharacters, "trailing characters"},
        // Object form.
        {R"({"a": 1})", JsonErrorKind::MissingField, "missing field `field_values`"},
        {R"({"field_values": [], "field_values")", JsonErrorKind::DuplicateField, "duplicate field `field_values`"},
        {R"({"field_values": [],})", JsonErrorKind::TrailingComma, "trailing comma"},
        {R"({"field_values": [])", JsonErrorKind::EofWhileParsing, "EOF while parsing an object"},
        // Array form: exactly one element.
        {"[]", JsonErrorKind::InvalidLength, "invalid length 0, expected struct Document with 1 element"},
        {"[[], 5]", JsonErrorKind::TrailingCharacters, "trailing characters"},
        {"[[] 5]", JsonErrorKind::TrailingCharacters, "trailing characters"},
        {"[[],", JsonErrorKind::TrailingCharacters, "trailing characters"},
        {"[[],]", JsonErrorKind::TrailingComma, "trailing comma"},
        {"[[]", JsonErrorKind::EofWhileParsing, "EOF while parsing a list"},
        // The list of pairs, and pairs of exactly two elements.
        {"[5]", JsonErrorKind::InvalidType, "invalid type: integer `5`, expected a sequence"},
        {R"([[[0, {"u64": 1}] [1, {"u64": 2}]]])", JsonErrorKind::ExpectedCommaOrEnd, "expected `,` or `]`"},
        {R"([[[0, {"u64": 1}],]])", JsonErrorKind::TrailingComma, "trailing comma"},
        {R"([[{"u64": 1}]])", JsonErrorKind::InvalidType, "invalid type: map, expected a tuple of size 2"},
        {"[[[0]]]", JsonErrorKind::InvalidLength, "invalid length 1, expected a tuple of size 2"},
        {R"([[[0, {"u64": 1} 2]]])", JsonErrorKind::TrailingCharacters, "trailing characters"},
        {R"([[[0, {"u64": 1}, {"u64": 2}]]])", JsonErrorKind::TrailingCharacters, "trailing characters"},
        {R"([[[0, {"u64": 1},]]])", JsonErrorKind::TrailingComma, "trailing comma"},
        {R"([[[0 {"u64": 1}]]])", JsonErrorKind::ExpectedCommaOrEnd, "expected `,` or `]`"},
        // Numbers by class and place.
        {R"([[[-1, {"u64": 1}]]])", JsonErrorKind::InvalidValue, "invalid value: integer `-1`, expected u32"},
        {R"([[[0, {"u64": -0}]]])", JsonErrorKind::InvalidType, "invalid type: floating point `-0`, expected u64"},
        {R"([[[0, {"f64": -1e400}]]])", JsonErrorKind::NumberOutOfRange, "number out of range"},
        {R"([[[0, {"f64": 1.}]]])", JsonErrorKind::InvalidNumber, "invalid number"},
        {R"([[[0, {"u64": 01}]]])", JsonErrorKind::InvalidNumber, "invalid number"},
        {R"([[[0, {"bytes": [1, 01]}]]])", JsonErrorKind::InvalidNumber, "invalid number"},
        // A value object: one key naming a variant, a colon, the payload.
        {R"([[[0, :]]])", JsonErrorKind::ExpectedValue, "expected value"},
        {R"([[[0, 1.5]]])", JsonErrorKind::ExpectedValue, "expected value"},
        {R"([[[0, {}]]])", JsonErrorKind::ExpectedValue, "expected value"},
        {R"([[[0, {"Text": "a"}]]])", JsonErrorKind::UnknownVariant, unknown_text},
        {R"([[[0, {false: 1}]]])", JsonErrorKind::InvalidType,
         "invalid type: boolean `false`, expected variant identifier"},
        {R"([[[0, {,}]]])", JsonErrorKind::ExpectedValue, "expected value"},
        {R"([[[0, {]]])", JsonErrorKind::ExpectedValue, "expected value"},
        {R"([[[0, {text: "a"}]]])", JsonErrorKind::ExpectedValue, "expected value"},
        {R"([[[0, {1e400: 1}]]])", JsonErrorKind::NumberOutOfRange, "number out of range"},
        {R"([[[0, {"text" "a"}]]])", JsonErrorKind::ExpectedColon, "expected `:`"},
        {R"([[[0, {"text")", JsonErrorKind::EofWhileParsing, "EOF while parsing an object"},
        {R"([[[0, {"text": true}]]])", JsonErrorKind::InvalidType, "invalid type: boolean `true`, expected a string"},
        {R"([[[0, {"sparse_vector": {"indices": [], "values": [],}}]]])", JsonErrorKind::TrailingComma,
         "trailing comma"},
        {R"([[[0, {"sparse_vector": [[], [] 5]}]]])", JsonErrorKind::TrailingCharacters, "trailing characters"},
        {R"([[[0, {"sparse_vector": [[], [],]}]]])", JsonErrorKind::TrailingComma, "trailing comma"},
        // After the payload, only white space and the closing brace.
        {R"([[[0, {"text": "a",}]]])", JsonErrorKind::ExpectedValue, "expected value"},
        {R"([[[0, {"text": "a", 5}]]])", JsonErrorKind::ExpectedValue, "expected value"},
        {R"([[[0, {"text": "a" 5}]]])", JsonErrorKind::ExpectedValue, "expected value"},
        {R"([[[0, {"text": "a"]]])", JsonErrorKind::ExpectedValue, "expected value"},
        {R"([[[0, {"text": "a", "u64": 1}]]])", JsonErrorKind::ExpectedValue, "expected value"},
        {R"([[[0, {"text": "a", "\x"}]]])", JsonErrorKind::ExpectedValue, "expected value"},
        {R"([[[0, {"text": "a",)", JsonErrorKind::ExpectedValue, "expected value"},
        {R"([[[0, {"bytes": [1] [2]}]]])", JsonErrorKind::ExpectedValue, "expected value"},
        {R"([[[0, {"sparse_vector": [[], []],}]]])", JsonErrorKind::ExpectedValue, "expected value"},
        {R"([[[0, {"u64": 0 1}]]])", JsonErrorKind::ExpectedValue, "expected value"},
        {R"([[[0, {"text": "a")", JsonErrorKind::EofWhileParsing, "EOF while parsing an object"},
        {"[[[0, {\"text\": \"a\" \n\t", JsonErrorKind::EofWhileParsing, "EOF while parsing an object"},
        // The bare-name form.
        {R"([[[0, "u64"]]])", JsonErrorKind::InvalidType, "invalid type: unit variant, expected newtype variant"},
        {R"([[[0, "sparse_vector"]]])", JsonErrorKind::InvalidType,
         "invalid type: unit variant, expected struct variant"},
        {R"([[[0, "Text"]]])", JsonErrorKind::UnknownVariant, unknown_text},
        // The syntax faults inside strings.
        {R"([[[0, {"text": "\q"}]]])", JsonErrorKind::InvalidEscape, "invalid escape"},
        {R"([[[0, {"text": "\u12"}]]])", JsonErrorKind::InvalidEscape, "invalid escape"},
        {R"([[[0, {"text": "\udfff"}]]])", JsonErrorKind::InvalidCodePoint, "lone surrogate in hex escape"},
        {R"([[[0, {"text": "a)", JsonErrorKind::EofWhileParsing, "EOF while parsing a string"},
    };
    testing::expect_refusals(cases, [](auto bytes) { return Document::from_json(bytes); });
}

}  // namespace
}  // namespace quenda::dsl

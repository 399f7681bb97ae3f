/*
 * Checks Schema::from_json against JSON text in two shapes: an object keyed by member names and a
 * positional array. Both shapes apply to the whole schema and to each nested record: field
 * entries, sparse-vector configs and query-router rules. The entry helper builds expected field
 * entries. The parse_ok helper parses text, records a non-fatal failure carrying the parser's
 * message, and falls back to an empty Schema so later comparisons still run. The tests cover
 * defaults for absent keys, skipping of unknown members, every enumeration spelling, the exact
 * kind and message of each refusal, and how get_field reads name_to_field.
 */
#include "dsl/schema.h"

#include <gtest/gtest.h>

#include <array>

#include "json_expect.h"

namespace quenda::dsl {
namespace {

using structures::IndexSize;
using structures::SparseVectorConfig;
using structures::WeightQuantization;
using testing::bytes_of;
using testing::Refusal;

// Sets only the four members every field must state; tokenizer, multi and sparse_vector_config
// keep the values of a default-constructed FieldEntry, which is what the absent-key cases compare
// against.
FieldEntry entry(std::string name, FieldType type, bool indexed, bool stored) {
    FieldEntry e;
    e.name = std::move(name);
    e.field_type = type;
    e.indexed = indexed;
    e.stored = stored;
    return e;
}

// Returns a default Schema when parsing fails, so a loop over cases reports each bad case and
// keeps going instead of stopping at the first one.
Schema parse_ok(std::string_view text) {
    auto result = Schema::from_json(bytes_of(text));
    // The conditional keeps error() from being called on a result that holds a value.
    EXPECT_TRUE(result.has_value()) << (result.has_value() ? "" : result.error().message);
    // Moving out of the rvalue result hands over the parsed schema instead of copying it.
    return result.has_value() ? std::move(result).value() : Schema{};
}

// Both texts must yield the same Schema, which shows the two shapes are read into identical
// values.
TEST(SchemaFromJson, ReadsEveryKeyInBothShapes) {
    Schema expected;
    FieldEntry title = entry("title", FieldType::Text, true, true);
    title.tokenizer = "en_stem";
    title.multi = true;
    FieldEntry vec = entry("vec", FieldType::SparseVector, false, true);
    vec.sparse_vector_config = SparseVectorConfig{IndexSize::U32, WeightQuantization::UInt4};
    expected.fields = {title, vec};
    expected.name_to_field = {{"title", 0}, {"vec", 1}};
    // A repeated id is expected back twice, so default_fields is neither deduplicated nor checked.
    expected.default_fields = {0, 0};
    expected.query_routers = {{"^id:(.*)", "$1", "title", RoutingMode::Exclusive}};

    // In the object shape, member order is free: the second field lists its keys in reverse, as
    // does its config. field_type may be a bare string or an object holding one name with a null
    // payload, and mode is a lowercase string.
    const char* kObjects = R"j({
        "fields": [
            {"name": "title", "field_type": "text", "indexed": true, "stored": true,
             "tokenizer": "en_stem", "multi": true, "sparse_vector_config": null},
            {"sparse_vector_config": {"weight_quantization": "UInt4", "index_size": "U32"},
             "stored": true, "indexed": false, "field_type": {"sparse_vector": null}, "name": "vec"}
        ],
        "name_to_field": {"title": 0, "vec": 1},
        "default_fields": [0, 0],
        "query_routers": [{"pattern": "^id:(.*)", "substitution": "$1", "target_field": "title",
                           "mode": "exclusive"}]
    })j";
    // In the array shape, a FieldEntry is seven positional slots: name, field_type, indexed,
    // stored, tokenizer, multi and sparse_vector_config. The config is [index_size,
    // weight_quantization], and the rule's mode uses the tagged-object form.
    const char* kArrays = R"j([
        [["title", "text", true, true, "en_stem", true, null],
         ["vec", {"sparse_vector": null}, false, true, null, false, ["U32", "UInt4"]]],
        {"title": 0, "vec": 1},
        [0, 0],
        [["^id:(.*)", "$1", "title", {"exclusive": null}]]
    ])j";
    EXPECT_EQ(parse_ok(kObjects), expected);
    EXPECT_EQ(parse_ok(kArrays), expected);
}

// Only fields and name_to_field are required. default_fields and query_routers default to empty,
// and a rule without a mode gets RoutingMode::Additional.
TEST(SchemaFromJson, AbsentKeysTakeTheirDefaults) {
    struct Case {
        std::string_view input;
        Schema expected;
    };
    Schema empty;
    Schema one_field;
    one_field.fields = {entry("a", FieldType::U64, true, false)};
    Schema one_rule;
    one_rule.query_routers = {{"p", "s", "t", RoutingMode::Additional}};
    // An array-shaped Schema may stop after its second element, and whitespace (space, tab, CR,
    // LF) around the value is accepted.
    const Case cases[] = {
        {R"({"fields": [], "name_to_field": {}})", empty},
        {R"([[], {}])", empty},
        {" \t\r\n[[], {}] \t\r\n", empty},
        // tokenizer, multi and sparse_vector_config left out of an object.
        {R"({"fields": [{"name": "a", "field_type": "u64", "indexed": true, "stored": false}],
            "name_to_field": {}})",
         one_field},
        // tokenizer null closes the shortest array form.
        {R"([[["a", "u64", true, false, null]], {}])", one_field},
        {R"({"fields": [{"name": "a", "field_type": "u64", "indexed": true, "stored": false,
                         "tokenizer": null}], "name_to_field": {}})",
         one_field},
        // mode left out of a rule, in both shapes.
        {R"([[], {}, [], [{"pattern": "p", "substitution": "s", "target_field": "t"}]])", one_rule},
        {R"([[], {}, [], [["p", "s", "t"]]])", one_rule},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        EXPECT_EQ(parse_ok(c.input), c.expected);
    }
}

// Unknown members are skipped whatever their value, nesting or position. Repeating an unknown key
// ("version", "extra") is not refused, whereas repeating a known key is refused further down.
TEST(SchemaFromJson, SkipsUnknownMembersOfEveryRecord) {
    const Schema s = parse_ok(R"({
        "version": {"deep": [1, [2, {"x": null}], "s", -0.5e-3, true]},
        "fields": [{"name": "a", "extra": [[]], "field_type": "text", "indexed": true,
                    "stored": true, "extra": {"again": 1},
                    "sparse_vector_config": {"index_size": "U16", "note": "x",
                                             "weight_quantization": "Float16"}}],
        "name_to_field": {"a": 0},
        "query_routers": [{"pattern": "p", "weight": 2.5, "substitution": "s", "target_field": "t"}],
        "version": 2
    })");
    FieldEntry a = entry("a", FieldType::Text, true, true);
    // A sparse_vector_config on a text field is accepted as given; the parser does not check it
    // against field_type.
    a.sparse_vector_config = SparseVectorConfig{IndexSize::U16, WeightQuantization::Float16};
    ASSERT_EQ(s.fields.size(), 1u);
    EXPECT_EQ(s.fields[0], a);
    ASSERT_EQ(s.query_routers.size(), 1u);
    // This rule states no mode, so the skipped "weight" member leaves it at Additional.
    EXPECT_EQ(s.query_routers[0], (QueryRouterRule{"p", "s", "t", RoutingMode::Additional}));
}

TEST(SchemaFromJson, ReadsEveryEnumerationNameInBothShapes) {
    // Wraps the given JSON as the field_type slot of a five-element field array, the shortest form
    // the array shape allows.
    auto field_type = [](std::string_view json) {
        const std::string text = R"([[["f", )" + std::string(json) + R"(, true, true, null]], {}])";
        return parse_ok(text).fields.at(0).field_type;
    };
    const std::pair<std::string_view, FieldType> types[] = {
        {"text", FieldType::Text}, {"u64", FieldType::U64},     {"i64", FieldType::I64},
        {"f64", FieldType::F64},   {"bytes", FieldType::Bytes}, {"sparse_vector", FieldType::SparseVector},
    };
    for (const auto& [name, type] : types) {
        SCOPED_TRACE(std::string(name));
        EXPECT_EQ(field_type("\"" + std::string(name) + "\""), type);
        // Each name must also work as a tagged object with a null payload, for example {"u64":
        // null}.
        EXPECT_EQ(field_type("{\"" + std::string(name) + "\": null}"), type);
    }

    auto config = [](std::string_view size, std::string_view weights) {
        // The weight quantization is written in tagged-object form, so the config enumerations
        // accept both spellings too.
        const std::string text = R"([[["f", "text", true, true, null, false, [")" + std::string(size) + R"(", {")" +
                                 std::string(weights) + R"(": null}]]], {}])";
        // If parsing fails, the fallback schema has no fields and at(0) throws std::out_of_range,
        // so the test fails instead of reading past the end.
        return *parse_ok(text).fields.at(0).sparse_vector_config;
    };
    EXPECT_EQ(config("U16", "Float32"), (SparseVectorConfig{IndexSize::U16, WeightQuantization::Float32}));
    EXPECT_EQ(config("U32", "Float16"), (SparseVectorConfig{IndexSize::U32, WeightQuantization::Float16}));
    EXPECT_EQ(config("U16", "UInt8").weight_quantization, WeightQuantization::UInt8);
    EXPECT_EQ(config("U16", "UInt4").weight_quantization, WeightQuantization::UInt4);
}

TEST(SchemaFromJson, RefusesMalformedSchemas) {
    // The accepted names appear in the order the message lists them, and matching is
    // case-sensitive, as the `Text` cases show.
    constexpr std::string_view kFieldTypes = "expected one of `text`, `u64`, `i64`, `f64`, `bytes`, `sparse_vector`";
    const std::string unknown_text = "unknown variant `Text`, " + std::string(kFieldTypes);
    // Each case pairs an input with the kind and exact message it must be refused with. A short
    // Schema array still reports the full count of 4. An extra element reports trailing characters
    // rather than a length. A duplicate known key is refused at any level. A tagged object with
    // zero or two keys, or a bare number, gives ExpectedValue. Field ids must be non-negative
    // integers that fit in u32, so 4294967296 and 1.0 are refused.
    const Refusal cases[] = {
        // Shapes and lengths.
        {R"("schema")", JsonErrorKind::InvalidType, R"(invalid type: string "schema", expected struct Schema)"},
        {R"([[]])", JsonErrorKind::InvalidLength, "invalid length 1, expected struct Schema with 4 elements"},
        {R"([])", JsonErrorKind::InvalidLength, "invalid length 0, expected struct Schema with 4 elements"},
        {R"([[], {}, [], [], 0])", JsonErrorKind::TrailingCharacters, "trailing characters"},
        {R"([[], {}, [], [] 0])", JsonErrorKind::TrailingCharacters, "trailing characters"},
        {R"([[], {}, [], [],])", JsonErrorKind::TrailingComma, "trailing comma"},
        {R"([[["a", "text", true, true]], {}])", JsonErrorKind::InvalidLength,
         "invalid length 4, expected struct FieldEntry with 7 elements"},
        {R"([[["a", "text", true, true, null, false, null, 1]], {}])", JsonErrorKind::TrailingCharacters,
         "trailing characters"},
        {R"([[], {}, [], [["p", "s"]]])", JsonErrorKind::InvalidLength,
         "invalid length 2, expected struct QueryRouterRule with 4 elements"},
        {R"([[["a", "text", true, true, null, false, ["U16"]]], {}])", JsonErrorKind::InvalidLength,
         "invalid length 1, expected struct SparseVectorConfig with 2 elements"},
        {R"([[7], {}])", JsonErrorKind::InvalidType, "invalid type: integer `7`, expected struct FieldEntry"},
        {R"([[], {}, [], [true]])", JsonErrorKind::InvalidType,
         "invalid type: boolean `true`, expected struct QueryRouterRule"},
        {R"([[["a", "text", true, true, null, false, "U16"]], {}])", JsonErrorKind::InvalidType,
         R"(invalid type: string "U16", expected struct SparseVectorConfig)"},
        // Keys.
        {R"({})", JsonErrorKind::MissingField, "missing field `fields`"},
        {R"({"name_to_field": {}})", JsonErrorKind::MissingField, "missing field `fields`"},
        {R"({"fields": []})", JsonErrorKind::MissingField, "missing field `name_to_field`"},
        {R"({"fields": [], "fields": []})", JsonErrorKind::DuplicateField, "duplicate field `fields`"},
        {R"([[{"name": "a", "tokenizer": null, "tokenizer": "x"}], {}])", JsonErrorKind::DuplicateField,
         "duplicate field `tokenizer`"},
        {R"([[{"field_type": "text", "indexed": true, "stored": true}], {}])", JsonErrorKind::MissingField,
         "missing field `name`"},
        {R"([[{"name": "a", "indexed": true, "stored": true}], {}])", JsonErrorKind::MissingField,
         "missing field `field_type`"},
        {R"([[["a", "text", true, true, null, false, {"index_size": "U16"}]], {}])", JsonErrorKind::MissingField,
         "missing field `weight_quantization`"},
        {R"([[], {}, [], [{"pattern": "p", "target_field": "t"}]])", JsonErrorKind::MissingField,
         "missing field `substitution`"},
        // Value types.
        {R"({"fields": [], "name_to_field": {}, "default_fields": null})", JsonErrorKind::InvalidType,
         "invalid type: null, expected a sequence"},
        {R"({"fields": [], "name_to_field": {}, "query_routers": null})", JsonErrorKind::InvalidType,
         "invalid type: null, expected a sequence"},
        {R"({"fields": [], "name_to_field": []})", JsonErrorKind::InvalidType,
         "invalid type: sequence, expected a map"},
        {R"([[[null, "text", true, true, null]], {}])", JsonErrorKind::InvalidType,
         "invalid type: null, expected a string"},
        {R"([[["a", "text", true, true, 5]], {}])", JsonErrorKind::InvalidType,
         "invalid type: integer `5`, expected a string"},
        {R"([[["a", "text", true, true, null, null]], {}])", JsonErrorKind::InvalidType,
         "invalid type: null, expected a boolean"},
        {R"([[["a", "text", "true", true, null]], {}])", JsonErrorKind::InvalidType,
         R"(invalid type: string "true", expected a boolean)"},
        {R"([[["a", "text", 1, true, null]], {}])", JsonErrorKind::InvalidType,
         "invalid type: integer `1`, expected a boolean"},
        // Field ids.
        {R"([[], {"a": -1}])", JsonErrorKind::InvalidValue, "invalid value: integer `-1`, expected u32"},
        {R"([[], {"a": 4294967296}])", JsonErrorKind::InvalidValue,
         "invalid value: integer `4294967296`, expected u32"},
        {R"([[], {"a": 1.0}])", JsonErrorKind::InvalidType, "invalid type: floating point `1.0`, expected u32"},
        {R"([[], {}, [1e0]])", JsonErrorKind::InvalidType, "invalid type: floating point `1e0`, expected u32"},
        {R"([[], {}, [-1]])", JsonErrorKind::InvalidValue, "invalid value: integer `-1`, expected u32"},
        {R"([[], {"a": "0"}])", JsonErrorKind::InvalidType, R"(invalid type: string "0", expected u32)"},
        // Enumerations.
        {R"([[["a", "Text", true, true, null]], {}])", JsonErrorKind::UnknownVariant, unknown_text},
        {R"([[["a", {"Text": null}, true, true, null]], {}])", JsonErrorKind::UnknownVariant, unknown_text},
        {R"([[["a", {"u64": 1}, true, true, null]], {}])", JsonErrorKind::InvalidType,
         "invalid type: integer `1`, expected null"},
        {R"([[["a", {"u64": null, "i64": null}, true, true, null]], {}])", JsonErrorKind::ExpectedValue,
         "expected value"},
        {R"([[["a", {}, true, true, null]], {}])", JsonErrorKind::ExpectedValue, "expected value"},
        {R"([[["a", {"u64": null,}, true, true, null]], {}])", JsonErrorKind::ExpectedValue, "expected value"},
        {R"([[["a", {"u64": null 1}, true, true, null]], {}])", JsonErrorKind::ExpectedValue, "expected value"},
        {R"([[["a", {,}, true, true, null]], {}])", JsonErrorKind::ExpectedValue, "expected value"},
        {R"([[["a", 3, true, true, null]], {}])", JsonErrorKind::ExpectedValue, "expected value"},
        {R"([[["a", {3: null}, true, true, null]], {}])", JsonErrorKind::InvalidType,
         "invalid type: integer `3`, expected variant identifier"},
        {R"([[], {}, [], [["p", "s", "t", "Exclusive"]]])", JsonErrorKind::UnknownVariant,
         "unknown variant `Exclusive`, expected one of `exclusive`, `additional`"},
        {R"([[["a", "text", true, true, null, false, ["u16", "UInt4"]]], {}])", JsonErrorKind::UnknownVariant,
         "unknown variant `u16`, expected one of `U16`, `U32`"},
        {R"([[["a", "text", true, true, null, false, ["U16", "uint4"]]], {}])", JsonErrorKind::UnknownVariant,
         "unknown variant `uint4`, expected one of `Float32`, `Float16`, `UInt8`, `UInt4`"},
        // Around the value.
        {"\xEF\xBB\xBF[[], {}]", JsonErrorKind::ExpectedValue, "expected value"},
        {"[[], {}] x", JsonErrorKind::TrailingCharacters, "trailing characters"},
        {"", JsonErrorKind::EofWhileParsing, "EOF while parsing a value"},
    };
    // Each case's bytes go to Schema::from_json through the lambda.
    testing::expect_refusals(cases, [](auto bytes) { return Schema::from_json(bytes); });
}

// get_field answers from name_to_field alone. A repeated key in that map keeps its later value
// (dup gives 3, not 0) instead of being refused. Ids are returned without being checked against
// fields, and the empty string is a valid name.
TEST(SchemaGetField, LooksUpNameToFieldExactlyAndUnchecked) {
    // The fields here are arrays inside an object-shaped schema, so the two shapes may be mixed
    // across levels.
    const Schema s = parse_ok(R"({
        "fields": [["title", "text", true, true, null], ["body", "text", true, true, null]],
        "name_to_field": {"title": 0, "dup": 0, "far": 7, "dup": 3, "max": 4294967295, "": 1}
    })");
    struct Case {
        std::string_view name;
        std::optional<Field> expected;
    };
    const Case cases[] = {
        {"title", 0},
        {"dup", 3},  // the later of two equal names
        {"far", 7},  // beyond the field list, returned as stated
        {"max", 4294967295u},
        {"", 1},
        {"Title", std::nullopt},  // case-sensitive
        {"title ", std::nullopt},
        {"body", std::nullopt},  // in `fields` only: not consulted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(s.get_field(c.name), c.expected);
    }
    // An empty name_to_field yields nullopt for any name.
    EXPECT_EQ(parse_ok("[[], {}]").get_field("title"), std::nullopt);
}

TEST(SchemaFromJson, DefaultFieldsAreKeptAsStated) {
    // Ids beyond the single field, repeats, and the largest u32 are all kept in order, unchanged.
    const Schema s = parse_ok(R"([[["a", "u64", true, true, null]], {}, [7, 7, 4294967295]])");
    EXPECT_EQ(s.default_fields, (std::vector<Field>{7, 7, 4294967295u}));
}

}  // namespace
}  // namespace quenda::dsl

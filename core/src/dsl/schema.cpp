/*
 * Binds the schema's records and enums to the generic JSON reader. Each enum gets a table of its
 * JSON spellings, and each record gets a RecordLayout: its key names, which keys an object must
 * have, how many elements an array form needs, and a function that reads the field at a key's
 * position. The JsonRead specializations pass their event to read_record with that layout. Nested
 * records, such as FieldEntry's SparseVectorConfig and Schema's routing rules, are read along the
 * same path, which Schema::from_json starts on the whole file.
 */
#include "dsl/schema.h"

#include <array>

#include "dsl/json_containers.h"
#include "dsl/json_enum.h"
#include "dsl/json_record.h"

namespace quenda::dsl {
namespace json {

// Spellings go by position: the string at index i pairs with the FieldType enumerator declared at
// that position, so index 1, "u64", goes with FieldType::U64.
template <>
struct EnumNames<FieldType> {
    static constexpr std::array<std::string_view, 6> names{"text", "u64", "i64", "f64", "bytes", "sparse_vector"};
};
template <>
struct EnumNames<RoutingMode> {
    static constexpr std::array<std::string_view, 2> names{"exclusive", "additional"};
};
template <>
struct EnumNames<structures::IndexSize> {
    static constexpr std::array<std::string_view, 2> names{"U16", "U32"};
};
template <>
struct EnumNames<structures::WeightQuantization> {
    static constexpr std::array<std::string_view, 4> names{"Float32", "Float16", "UInt8", "UInt4"};
};

// Declared before any use, defined with the records' layouts below.
template <>
struct JsonRead<structures::SparseVectorConfig> {
    static bool read(Reader& r, const Event& e, structures::SparseVectorConfig& out);
};
template <>
struct JsonRead<QueryRouterRule> {
    static bool read(Reader& r, const Event& e, QueryRouterRule& out);
};
template <>
struct JsonRead<FieldEntry> {
    static bool read(Reader& r, const Event& e, FieldEntry& out);
};
template <>
struct JsonRead<Schema> {
    static bool read(Reader& r, const Event& e, Schema& out);
};

namespace {

// Key names are in field order; a key's index is the i given to the read function and its bit in
// required_keys.
constexpr std::array<std::string_view, 2> kSparseVectorConfigKeys{"index_size", "weight_quantization"};

// Index 0 reads index_size and any other index reads weight_quantization, so this ternary holds
// only while there are exactly two keys.
bool read_sparse_vector_config_field(Reader& r, const Event& e, structures::SparseVectorConfig& out, size_t i) {
    return i == 0 ? read_value(r, e, out.index_size) : read_value(r, e, out.weight_quantization);
}

// An object must have both keys (0b11), and an array needs both elements.
constexpr RecordLayout<structures::SparseVectorConfig> kSparseVectorConfigLayout{
    .expected = "struct SparseVectorConfig",
    .length_text = "struct SparseVectorConfig with 2 elements",
    .keys = kSparseVectorConfigKeys,
    .required_keys = 0b11,
    .required_elements = 2,
    .object_shape = true,
    .read_field = read_sparse_vector_config_field,
};

constexpr std::array<std::string_view, 4> kQueryRouterRuleKeys{"pattern", "substitution", "target_field", "mode"};

// The default case reads mode, the last key, so a new key needs its own case above default, at the
// same position as in kQueryRouterRuleKeys.
bool read_query_router_rule_field(Reader& r, const Event& e, QueryRouterRule& out, size_t i) {
    switch (i) {
        case 0: return read_value(r, e, out.pattern);
        case 1: return read_value(r, e, out.substitution);
        case 2: return read_value(r, e, out.target_field);
        default: return read_value(r, e, out.mode);
    }
}

// Bits 0 to 2 require pattern, substitution and target_field. An object may leave out mode, and an
// array needs only the first 3 elements.
constexpr RecordLayout<QueryRouterRule> kQueryRouterRuleLayout{
    .expected = "struct QueryRouterRule",
    .length_text = "struct QueryRouterRule with 4 elements",
    .keys = kQueryRouterRuleKeys,
    .required_keys = 0b111,
    .required_elements = 3,
    .object_shape = true,
    .read_field = read_query_router_rule_field,
};

constexpr std::array<std::string_view, 7> kFieldEntryKeys{
    "name", "field_type", "indexed", "stored", "tokenizer", "multi", "sparse_vector_config"};

bool read_field_entry_field(Reader& r, const Event& e, FieldEntry& out, size_t i) {
    switch (i) {
        case 0: return read_value(r, e, out.name);
        case 1: return read_value(r, e, out.field_type);
        case 2: return read_value(r, e, out.indexed);
        case 3: return read_value(r, e, out.stored);
        case 4: return read_value(r, e, out.tokenizer);
        case 5: return read_value(r, e, out.multi);
        default: return read_value(r, e, out.sparse_vector_config);
    }
}

// "tokenizer" may be left out of an object but not out of an array.
constexpr RecordLayout<FieldEntry> kFieldEntryLayout{
    .expected = "struct FieldEntry",
    .length_text = "struct FieldEntry with 7 elements",
    .keys = kFieldEntryKeys,
    .required_keys = 0b1111,
    .required_elements = 5,
    .object_shape = true,
    .read_field = read_field_entry_field,
};

constexpr std::array<std::string_view, 4> kSchemaKeys{"fields", "name_to_field", "default_fields", "query_routers"};

bool read_schema_field(Reader& r, const Event& e, Schema& out, size_t i) {
    switch (i) {
        case 0: return read_value(r, e, out.fields);
        case 1: return read_value(r, e, out.name_to_field);
        case 2: return read_value(r, e, out.default_fields);
        default: return read_value(r, e, out.query_routers);
    }
}

// An object must have only fields and name_to_field (bits 0 and 1); default_fields and
// query_routers may be absent, and an array needs just the first two.
constexpr RecordLayout<Schema> kSchemaLayout{
    .expected = "struct Schema",
    .length_text = "struct Schema with 4 elements",
    .keys = kSchemaKeys,
    .required_keys = 0b11,
    .required_elements = 2,
    .object_shape = true,
    .read_field = read_schema_field,
};

}  // namespace

bool JsonRead<structures::SparseVectorConfig>::read(Reader& r, const Event& e, structures::SparseVectorConfig& out) {
    return read_record(r, e, out, kSparseVectorConfigLayout);
}

bool JsonRead<QueryRouterRule>::read(Reader& r, const Event& e, QueryRouterRule& out) {
    return read_record(r, e, out, kQueryRouterRuleLayout);
}

bool JsonRead<FieldEntry>::read(Reader& r, const Event& e, FieldEntry& out) {
    return read_record(r, e, out, kFieldEntryLayout);
}

bool JsonRead<Schema>::read(Reader& r, const Event& e, Schema& out) { return read_record(r, e, out, kSchemaLayout); }

}  // namespace json

// A failure comes back as a JsonError unchanged; Index::open is where it becomes a serialization
// error.
Result<Schema, JsonError> Schema::from_json(std::span<const uint8_t> bytes) { return json::read_json<Schema>(bytes); }

// An empty table returns at once, without hashing name. Otherwise the transparent FieldNameHash
// and equal_to<> let find take the string_view directly. With name_to_field {"title": 0},
// get_field("title") gives 0 and get_field("body") gives nullopt.
std::optional<Field> Schema::get_field(std::string_view name) const {
    if (name_to_field.empty()) return std::nullopt;
    const auto it = name_to_field.find(name);
    if (it == name_to_field.end()) return std::nullopt;
    return it->second;
}

}  // namespace quenda::dsl

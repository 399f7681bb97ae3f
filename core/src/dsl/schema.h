// The index schema read from "schema.json": the fields with their types and
// options, the name-to-id table, the default search fields and the routing
// rules, all as the file states them (nothing is checked across them).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dsl/json_error.h"
#include "dsl/query_field_router.h"
#include "error/result.h"
#include "structures/sparse_vector.h"

namespace quenda::dsl {

// A field id: the position of the field's entry in Schema::fields.
using Field = uint32_t;

enum class FieldType : uint8_t { Text, U64, I64, F64, Bytes, SparseVector };

struct FieldEntry {
    std::string name;
    FieldType field_type = FieldType::Text;
    bool indexed = false;
    bool stored = false;
    std::optional<std::string> tokenizer;
    bool multi = false;
    std::optional<structures::SparseVectorConfig> sparse_vector_config;

    friend bool operator==(const FieldEntry&, const FieldEntry&) = default;
};

// Lets name_to_field be searched with a string_view, without a copy.
struct FieldNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};

using NameToField = std::unordered_map<std::string, Field, FieldNameHash, std::equal_to<>>;

struct Schema {
    std::vector<FieldEntry> fields;  // the entry at position i describes field i
    NameToField name_to_field;       // ids may lie beyond `fields`
    std::vector<Field> default_fields;
    std::vector<QueryRouterRule> query_routers;

    // Reads the whole content of "schema.json"; nothing but whitespace may
    // follow the schema.
    static Result<Schema, JsonError> from_json(std::span<const uint8_t> bytes);

    // The id name_to_field gives `name` (exact bytes), unchecked against `fields`.
    std::optional<Field> get_field(std::string_view name) const;

    friend bool operator==(const Schema&, const Schema&) = default;
};

}  // namespace quenda::dsl

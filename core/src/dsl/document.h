// A stored document: its field values in the order of its JSON text.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "dsl/field_value.h"
#include "dsl/json_error.h"
#include "dsl/schema.h"
#include "error/result.h"

namespace quenda::dsl {

struct Document {
    // Field ids are not checked against any schema and may repeat.
    std::vector<std::pair<Field, FieldValue>> field_values;

    // Reads one document's JSON text; the whole input must be consumed.
    static Result<Document, JsonError> from_json(std::span<const uint8_t> bytes);

    friend bool operator==(const Document&, const Document&) = default;
};

}  // namespace quenda::dsl

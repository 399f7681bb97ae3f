// The wording of the typed reader's failures. The caller appends the
// position (" at line L column C").
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "dsl/json_event.h"
#include "dsl/json_number.h"

namespace quenda::dsl::json {

// How a found value is shown: "null", "boolean `true`", "integer `7`",
// "floating point `1.5`", "string \"a\"", "map", "sequence".
std::string describe(const Event& found);
std::string describe(const Number& found);

// "invalid type: {found}, expected {expected}"
std::string invalid_type(std::string_view found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
std::string invalid_value(std::string_view found, std::string_view expected);
// "invalid length {count}, expected {expected}"
std::string invalid_length(size_t count, std::string_view expected);
// "missing field `{key}`"
std::string missing_field(std::string_view key);
// "duplicate field `{key}`"
std::string duplicate_field(std::string_view key);
// "unknown variant `{name}`, expected one of `a`, `b`, ..."
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);

}  // namespace quenda::dsl::json

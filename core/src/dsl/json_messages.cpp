/*
 * Builds the typed reader's failure messages from fixed wording plus a description of the value
 * that was found.
 */
#include "dsl/json_messages.h"

#include "dsl/json_event.h"

namespace quenda::dsl::json {

// Shows the number as written, not as parsed, so "1.50" reads "floating point `1.50`". Signed and
// Unsigned numbers both show as "integer".
std::string describe(const Number& found) {
    const char* kind = found.cls == NumberClass::Float ? "floating point `" : "integer `";
    return kind + std::string(found.text) + "`";
}

// A Number event is described through its number, which must be set. A closing brace or bracket is
// described the same way as its opening one.
std::string describe(const Event& found) {
    switch (found.kind) {
        case EventKind::Null: return "null";
        case EventKind::Bool: return found.boolean ? "boolean `true`" : "boolean `false`";
        case EventKind::Number: return describe(*found.number);
        case EventKind::String:
        case EventKind::Key: return "string \"" + std::string(found.text) + "\"";
        case EventKind::StartObject:
        case EventKind::EndObject: return "map";
        case EventKind::StartArray:
        case EventKind::EndArray: return "sequence";
    }
    return "value";
}

std::string invalid_type(std::string_view found, std::string_view expected) {
    return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
    return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_length(size_t count, std::string_view expected) {
    return "invalid length " + std::to_string(count) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

// With names {"a", "b"} and name "x", the result is "unknown variant `x`, expected one of `a`,
// `b`". An empty names list leaves the text ending at "one of ".
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
    std::string out = "unknown variant `";
    out.append(name).append("`, expected one of ");
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out.append("`").append(names[i]).append("`");
    }
    return out;
}

}  // namespace quenda::dsl::json

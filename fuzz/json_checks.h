// What every JSON reader's failure must carry: its position, repeated at the
// end of the message; and how a reader's answer must agree with the grammar.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "dsl/json_error.h"
#include "json_grammar.h"
#include "require.h"

namespace quenda::fuzz {

inline void check_json_error(const dsl::JsonError& error) {
    const std::string tail = " at line " + std::to_string(error.line) + " column " + std::to_string(error.column);
    require(error.line >= 1, "a JSON error without a line");
    require(error.message.size() > tail.size() && error.message.ends_with(tail),
            "a JSON error message without its position");
}

// Text that is not one JSON value is never read; text that is fails only on
// what it holds (a value's type, range or shape), never as malformed.
inline void check_against_grammar(std::span<const uint8_t> bytes, const dsl::JsonError* error) {
    const bool grammatical = JsonGrammar::is_one_value(bytes);
    if (error == nullptr) {
        require(grammatical, "text that is not one JSON value was read");
        return;
    }
    if (!grammatical) return;
    switch (error->kind) {
        case dsl::JsonErrorKind::EofWhileParsing:
        case dsl::JsonErrorKind::ExpectedColon:
        case dsl::JsonErrorKind::ExpectedCommaOrEnd:
        case dsl::JsonErrorKind::KeyMustBeString:
        case dsl::JsonErrorKind::TrailingComma:
        case dsl::JsonErrorKind::InvalidNumber:
        case dsl::JsonErrorKind::InvalidEscape:
        case dsl::JsonErrorKind::ControlCharacter:
        case dsl::JsonErrorKind::InvalidUtf8:
        case dsl::JsonErrorKind::InputTooLarge: require(false, "well-formed JSON refused as malformed"); break;
        default: break;
    }
}

// `bytes` as the value of a member named "x" in front of `rest`, the other
// members of an object.
inline std::string as_member_value(std::span<const uint8_t> bytes, const char* rest) {
    return "{\"x\":" + std::string(bytes.begin(), bytes.end()) + "," + rest + "}";
}

inline std::span<const uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace quenda::fuzz

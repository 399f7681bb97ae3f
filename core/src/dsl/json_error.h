// JsonError: why a JSON input ("schema.json", "segments.json", a stored
// document) was refused, and where reading stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quenda::dsl {

enum class JsonErrorKind : uint8_t {
    // The text is JSON, but a value does not fit its place.
    InvalidType,    // a value of the wrong JSON kind
    InvalidValue,   // a number of an accepted kind but out of range for its place
    InvalidLength,  // an array ending before its last required element
    MissingField,
    DuplicateField,
    UnknownVariant,  // a name outside an enumeration
    // The text is not JSON.
    EofWhileParsing,
    ExpectedValue,
    ExpectedColon,
    ExpectedCommaOrEnd,
    KeyMustBeString,
    TrailingCharacters,
    TrailingComma,
    InvalidNumber,
    NumberOutOfRange,  // a number beyond the 64-bit float range
    InvalidEscape,
    InvalidCodePoint,  // an escaped surrogate without its pair
    ControlCharacter,  // an unescaped byte below 0x20 inside a string
    InvalidUtf8,
    InputTooLarge,  // 2 GiB or more, beyond what the parser can count
};

struct JsonError {
    JsonErrorKind kind;
    // The full text, ending with " at line L column C".
    std::string message;
    // Where reading stopped: 1-based line; column = bytes read on that line.
    size_t line;
    size_t column;
};

}  // namespace quenda::dsl

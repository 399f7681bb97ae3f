// Sorting of JSON numbers into the three classes every place that takes a
// number works with, from the text exactly as written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quenda::dsl::json {

enum class NumberClass : uint8_t {
    Unsigned,  // no fraction or exponent, 0 ..= 18446744073709551615
    Signed,    // no fraction or exponent, -9223372036854775808 ..= -1
    Float,     // everything else, "-0" included
};

struct Number {
    NumberClass cls = NumberClass::Unsigned;
    uint64_t unsigned_value = 0;  // when Unsigned
    int64_t signed_value = 0;     // when Signed
    double float_value = 0;       // when Float: the nearest 64-bit float
    std::string_view text;        // as written

    // The nearest 64-bit float.
    double to_f64() const;
    // The nearest 32-bit float, an infinity of the number's sign beyond its range.
    float to_f32() const;
};

// The class of `text`, which must follow the JSON number grammar; none when
// the number lies beyond the 64-bit float range.
std::optional<Number> classify_number(std::string_view text);

// The length of the JSON number at the start of `text`, read greedily as a
// JSON parser reads it; 0 when no well-formed number starts there.
size_t json_number_length(std::string_view text);

}  // namespace quenda::dsl::json

/*
 * Reads the scalar JSON types. Each read checks the event's kind and, for numbers, the number
 * class, and writes out only when the value fits. Otherwise it records a failure with the reader.
 */
#include "dsl/json_read.h"

#include <limits>

#include "dsl/json_messages.h"

namespace quenda::dsl::json {
namespace {

// The unsigned-integer rule shared by every unsigned place.
template <class T>
bool read_unsigned(Reader& reader, const Event& first, T& out, std::string_view expected) {
    // A Float, even 1.0, is the wrong type for an unsigned place. The number is looked at only
    // once the kind is Number.
    if (first.kind != EventKind::Number || first.number->cls == NumberClass::Float)
        return fail_invalid_type(reader, first, expected);
    const Number& n = *first.number;
    // A negative integer, or 300 for u8, has the right type but is out of range, giving "invalid
    // value: integer `300`, expected u8".
    if (n.cls == NumberClass::Signed || n.unsigned_value > std::numeric_limits<T>::max())
        return reader.fail(JsonErrorKind::InvalidValue, invalid_value(describe(n), expected));
    out = static_cast<T>(n.unsigned_value);
    return true;
}

}  // namespace

bool fail_invalid_type(Reader& reader, const Event& found, std::string_view expected) {
    return reader.fail(JsonErrorKind::InvalidType, invalid_type(describe(found), expected));
}

bool JsonRead<std::string>::read(Reader& reader, const Event& first, std::string& out) {
    if (first.kind != EventKind::String) return fail_invalid_type(reader, first, "a string");
    out.assign(first.text);
    return true;
}

bool JsonRead<bool>::read(Reader& reader, const Event& first, bool& out) {
    if (first.kind != EventKind::Bool) return fail_invalid_type(reader, first, "a boolean");
    out = first.boolean;
    return true;
}

bool JsonRead<uint8_t>::read(Reader& reader, const Event& first, uint8_t& out) {
    return read_unsigned(reader, first, out, "u8");
}

bool JsonRead<uint32_t>::read(Reader& reader, const Event& first, uint32_t& out) {
    return read_unsigned(reader, first, out, "u32");
}

bool JsonRead<uint64_t>::read(Reader& reader, const Event& first, uint64_t& out) {
    return read_unsigned(reader, first, out, "u64");
}

bool JsonRead<int64_t>::read(Reader& reader, const Event& first, int64_t& out) {
    if (first.kind != EventKind::Number || first.number->cls == NumberClass::Float)
        return fail_invalid_type(reader, first, "i64");
    const Number& n = *first.number;
    if (n.cls == NumberClass::Signed) {
        out = n.signed_value;
        return true;
    }
    // An Unsigned value above INT64_MAX, such as 9223372036854775808, is out of range. A Signed
    // value always fits, since classify_number keeps it within int64.
    if (n.unsigned_value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return reader.fail(JsonErrorKind::InvalidValue, invalid_value(describe(n), "i64"));
    out = static_cast<int64_t>(n.unsigned_value);
    return true;
}

bool JsonRead<double>::read(Reader& reader, const Event& first, double& out) {
    if (first.kind != EventKind::Number) return fail_invalid_type(reader, first, "f64");
    // Every number class is accepted, and large integers round: 18446744073709551615 reads as
    // 2^64.
    out = first.number->to_f64();
    return true;
}

bool JsonRead<float>::read(Reader& reader, const Event& first, float& out) {
    if (first.kind != EventKind::Number) return fail_invalid_type(reader, first, "f32");
    // Beyond the 32-bit range the result is an infinity of the number's sign, and it is stored as
    // it is.
    out = first.number->to_f32();
    return true;
}

}  // namespace quenda::dsl::json

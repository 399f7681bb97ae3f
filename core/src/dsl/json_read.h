// Typed reading of one JSON value into a destination: JsonRead<T> knows the
// JSON shapes a T accepts. Scalars are taken from their single event;
// containers open a frame (json_containers.h, json_record.h, json_enum.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "dsl/json_error.h"
#include "dsl/json_reader.h"
#include "error/result.h"

namespace quenda::dsl::json {

// Specialised for every type the readers fill:
//   static bool read(Reader&, const Event& first, T& out);
// `first` is the value's first event; false stops reading after a failure.
template <class T>
struct JsonRead;

template <class T>
bool read_value(Reader& reader, const Event& first, T& out) {
    return JsonRead<T>::read(reader, first, out);
}

// Fails with "invalid type: {found}, expected {expected}".
bool fail_invalid_type(Reader& reader, const Event& found, std::string_view expected);

template <>
struct JsonRead<std::string> {
    static bool read(Reader& reader, const Event& first, std::string& out);
};
template <>
struct JsonRead<bool> {
    static bool read(Reader& reader, const Event& first, bool& out);
};
// Integers: unsigned integers within range; a signed integer or a larger one
// is an invalid value, a float or a non-number an invalid type.
template <>
struct JsonRead<uint8_t> {
    static bool read(Reader& reader, const Event& first, uint8_t& out);
};
template <>
struct JsonRead<uint32_t> {
    static bool read(Reader& reader, const Event& first, uint32_t& out);
};
template <>
struct JsonRead<uint64_t> {
    static bool read(Reader& reader, const Event& first, uint64_t& out);
};
template <>
struct JsonRead<int64_t> {
    static bool read(Reader& reader, const Event& first, int64_t& out);
};
// Floats take any number, rounded to nearest.
template <>
struct JsonRead<double> {
    static bool read(Reader& reader, const Event& first, double& out);
};
template <>
struct JsonRead<float> {
    static bool read(Reader& reader, const Event& first, float& out);
};

// Reads `bytes` as one JSON value of type T and nothing else.
template <class T>
Result<T, JsonError> read_json(std::span<const uint8_t> bytes) {
    T out{};
    QUENDA_TRY(parse(
        bytes, [&out](Reader& reader, const Event& first) { return read_value(reader, first, out); },
        [&out] { out = T{}; }));
    return out;
}

}  // namespace quenda::dsl::json

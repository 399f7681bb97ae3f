// The engine's error: ten variants with fixed display texts. Every engine
// operation returns Result<T, Error>; an IoError converts into the IoError
// variant unchanged, nothing else converts implicitly.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "error/io_error.h"
#include "error/result.h"

namespace quenda {

class Error {
public:
    enum class Kind : uint8_t {
        IoError,
        FieldNotFound,
        InvalidFieldType,
        IndexCorruption,
        SerializationError,
        IndexClosed,
        DocumentNotFound,
        SchemaError,
        QueryError,
        InternalError,
    };

    // Implicit: an I/O error met by an engine operation becomes IoError unchanged.
    Error(IoError io) : kind_(Kind::IoError), payload_(std::move(io)) {}

    static Error field_not_found(std::string text) { return {Kind::FieldNotFound, std::move(text)}; }
    static Error invalid_field_type(std::string expected, std::string got) {
        return {Kind::InvalidFieldType, std::pair{std::move(expected), std::move(got)}};
    }
    static Error index_corruption(std::string text) { return {Kind::IndexCorruption, std::move(text)}; }
    static Error serialization(std::string text) { return {Kind::SerializationError, std::move(text)}; }
    static Error index_closed() { return {Kind::IndexClosed, std::monostate{}}; }
    static Error document_not_found(uint32_t doc_id) { return {Kind::DocumentNotFound, doc_id}; }
    static Error schema(std::string text) { return {Kind::SchemaError, std::move(text)}; }
    static Error query(std::string text) { return {Kind::QueryError, std::move(text)}; }
    static Error internal(std::string text) { return {Kind::InternalError, std::move(text)}; }

    Kind kind() const noexcept { return kind_; }
    // The I/O error of an IoError, else null.
    const IoError* io_error() const noexcept { return std::get_if<IoError>(&payload_); }

    // The one rendering the system uses, e.g. "IO error: Store too small".
    std::string display() const;

private:
    using Payload = std::variant<std::monostate, IoError, std::string, std::pair<std::string, std::string>, uint32_t>;
    Error(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    Payload payload_;
};

template <class T>
using EngineResult = Result<T, Error>;

}  // namespace quenda

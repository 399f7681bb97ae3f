/*
 * Renders each Error kind as a fixed prefix plus its payload. IndexClosed has no payload, and a
 * kind value outside the enum falls back to a generic internal-error text.
 */
#include "error/error.h"

namespace quenda {

std::string Error::display() const {
    // Reads the string payload, which the factories of every kind that uses text() store.
    auto text = [this] { return std::get<std::string>(payload_); };
    switch (kind_) {
        case Kind::IoError: return "IO error: " + std::get<IoError>(payload_).display();
        case Kind::FieldNotFound: return "Field not found: " + text();
        case Kind::InvalidFieldType: {
            // For example, invalid_field_type("u64", "text") displays "Invalid field type:
            // expected u64, got text".
            const auto& [expected, got] = std::get<std::pair<std::string, std::string>>(payload_);
            return "Invalid field type: expected " + expected + ", got " + got;
        }
        case Kind::IndexCorruption: return "Index corruption: " + text();
        case Kind::SerializationError: return "Serialization error: " + text();
        case Kind::IndexClosed: return "Index is closed";
        case Kind::DocumentNotFound: return "Document not found: " + std::to_string(std::get<uint32_t>(payload_));
        case Kind::SchemaError: return "Schema error: " + text();
        case Kind::QueryError: return "Query error: " + text();
        case Kind::InternalError: return "Internal error: " + text();
    }
    return "Internal error: unknown error";
}

}  // namespace quenda

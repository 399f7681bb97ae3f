// One JSON token as the parser hands it to the typed reader.
#pragma once

#include <cstdint>
#include <string_view>

#include "dsl/json_number.h"

namespace quenda::dsl::json {

enum class EventKind : uint8_t { Null, Bool, Number, String, Key, StartObject, EndObject, StartArray, EndArray };

struct Event {
    explicit Event(EventKind k) : kind(k) {}

    EventKind kind;
    bool boolean = false;            // Bool
    std::string_view text;           // String and Key, unescaped
    const Number* number = nullptr;  // Number, when not skipped
};

}  // namespace quenda::dsl::json

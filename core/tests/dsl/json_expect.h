// Shared helpers for the JSON reader tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "dsl/json_error.h"

namespace quenda::dsl::testing {

inline std::span<const uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A refusal: its kind and its message without the position suffix.
struct Refusal {
    std::string_view input;
    JsonErrorKind kind;
    std::string_view message;
};

// The message before " at line L column C", after checking that suffix
// against the error's line and column.
inline std::string message_body(const JsonError& e) {
    const std::string suffix = " at line " + std::to_string(e.line) + " column " + std::to_string(e.column);
    EXPECT_TRUE(e.message.ends_with(suffix)) << e.message;
    if (!e.message.ends_with(suffix)) return e.message;
    return e.message.substr(0, e.message.size() - suffix.size());
}

// Reads every case with `read` and checks its refusal.
template <class Read>
void expect_refusals(std::span<const Refusal> cases, Read read) {
    for (const Refusal& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        const auto result = read(bytes_of(c.input));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, c.kind) << result.error().message;
        EXPECT_EQ(message_body(result.error()), c.message);
    }
}

}  // namespace quenda::dsl::testing

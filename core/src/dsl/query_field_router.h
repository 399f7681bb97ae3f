// Query-routing rules as the schema states them. Read, kept and copied; never
// applied.
#pragma once

#include <cstdint>
#include <string>

namespace quenda::dsl {

enum class RoutingMode : uint8_t { Exclusive, Additional };

struct QueryRouterRule {
    std::string pattern;
    std::string substitution;
    std::string target_field;
    RoutingMode mode = RoutingMode::Additional;

    friend bool operator==(const QueryRouterRule&, const QueryRouterRule&) = default;
};

}  // namespace quenda::dsl

// "schema.json": any bytes give a schema or a positioned JSON error; a schema
// answers name lookups, yields default fields and copies whole.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "dsl/schema.h"
#include "index/index.h"
#include "json_checks.h"

namespace {
// Larger inputs return -1, which libFuzzer takes as an input not to add to its corpus.
constexpr size_t kMaxInput = size_t{1} << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quenda;
    if (size > kMaxInput) return -1;
    const std::span<const uint8_t> bytes(data, size);
    auto schema = dsl::Schema::from_json(bytes);
    // The error is passed only when reading failed, so the grammar check sees both outcomes.
    fuzz::check_against_grammar(bytes, schema ? nullptr : &schema.error());
    if (fuzz::JsonGrammar::is_one_value(bytes)) {
        // For the bytes 1 this builds {"x":1,"fields":[],"name_to_field":{}}; member x must be
        // skipped, leaving a schema equal to Schema{}.
        const std::string wrapped = fuzz::as_member_value(bytes, "\"fields\":[],\"name_to_field\":{}");
        const auto skipped = dsl::Schema::from_json(fuzz::bytes_of(wrapped));
        fuzz::require(skipped.has_value() && *skipped == dsl::Schema{}, "a well-formed value was not skipped");
    }
    if (!schema) {
        fuzz::check_json_error(schema.error());
        return 0;
    }
    const dsl::Schema copy = *schema;
    fuzz::require(copy == *schema, "a schema copy differs from its original");
    // Each name must look up to the id stored for it.
    for (const auto& [name, id] : copy.name_to_field)
        fuzz::require(copy.get_field(name) == id, "get_field disagrees with name_to_field");
    for (const auto& entry : copy.fields) (void)copy.get_field(entry.name);
    (void)index::default_search_fields(copy);
    return 0;
}

// Stored documents: any bytes give a document or a positioned JSON error, in
// agreement with the grammar.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "dsl/document.h"
#include "json_checks.h"

namespace {
constexpr size_t kMaxInput = size_t{1} << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quenda;
    if (size > kMaxInput) return -1;
    const std::span<const uint8_t> bytes(data, size);
    auto doc = dsl::Document::from_json(bytes);
    fuzz::check_against_grammar(bytes, doc ? nullptr : &doc.error());
    // Any well-formed value is skipped under a key the reader does not know.
    if (fuzz::JsonGrammar::is_one_value(bytes)) {
        const std::string wrapped = fuzz::as_member_value(bytes, "\"field_values\":[]");
        const auto skipped = dsl::Document::from_json(fuzz::bytes_of(wrapped));
        fuzz::require(skipped.has_value() && skipped->field_values.empty(), "a well-formed value was not skipped");
    }
    if (!doc) {
        fuzz::check_json_error(doc.error());
        return 0;
    }
    // JSON has no NaN, so a document always equals its copy.
    const dsl::Document copy = *doc;
    fuzz::require(copy == *doc, "a document copy differs from its original");
    return 0;
}

// Stored documents: any bytes give a document or a positioned JSON error.
#include <cstddef>
#include <cstdint>

#include "dsl/document.h"
#include "json_checks.h"

namespace {
constexpr size_t kMaxInput = size_t{1} << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quenda;
    if (size > kMaxInput) return -1;
    auto doc = dsl::Document::from_json({data, size});
    if (!doc) {
        fuzz::check_json_error(doc.error());
        return 0;
    }
    // JSON has no NaN, so a document always equals its copy.
    const dsl::Document copy = *doc;
    fuzz::require(copy == *doc, "a document copy differs from its original");
    return 0;
}

// "segments.json": any bytes give a list of texts or a positioned JSON error;
// each text that is a segment id names its files from the parsed value.
#include <cstddef>
#include <cstdint>
#include <span>

#include "dsl/segment_list.h"
#include "json_checks.h"
#include "segment/segment_id.h"

namespace {
constexpr size_t kMaxInput = size_t{1} << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quenda;
    if (size > kMaxInput) return -1;
    const std::span<const uint8_t> bytes(data, size);
    auto ids = dsl::read_segment_list(bytes);
    fuzz::check_against_grammar(bytes, ids ? nullptr : &ids.error());
    if (!ids) {
        fuzz::check_json_error(ids.error());
        return 0;
    }
    for (const std::string& text : *ids) {
        auto id = segment::SegmentId::from_hex(text);
        if (!id) continue;
        const std::string hex = id->to_hex();
        fuzz::require(hex.size() == 32, "a segment id not written as 32 digits");
        fuzz::require(segment::SegmentId::from_hex(hex) == id, "a segment id that does not read back");
        const segment::SegmentFiles files(*id);
        fuzz::require(files.meta == "seg_" + hex + ".meta", "a .meta name not made from the id");
    }
    return 0;
}

// ".meta": whether a file is accepted follows from its length and its count
// alone; a refused file fails with "failed to fill whole buffer".
#include <cstddef>
#include <cstdint>

#include "require.h"
#include "segment/segment_meta.h"

namespace {
constexpr size_t kMaxInput = size_t{1} << 16;

uint32_t u32_at(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quenda;
    if (size > kMaxInput) return -1;
    bool fits = size == 20;
    uint32_t count = 0;
    if (size >= 24) {
        count = u32_at(data + 20);
        fits = count <= (size - 24) / 16;
    }
    auto meta = segment::SegmentMeta::deserialize({data, size});
    fuzz::require(meta.has_value() == fits, ".meta accepted or refused against its length");
    if (!meta) {
        fuzz::require(meta.error().display() == "failed to fill whole buffer", ".meta refused with another message");
        return 0;
    }
    fuzz::require(meta->num_docs == u32_at(data + 16), ".meta num_docs misread");
    fuzz::require(meta->field_stats.size() <= count, ".meta holds more statistics than its count");
    return 0;
}

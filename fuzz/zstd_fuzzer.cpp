// Zstandard blocks: the whole input through decompress, then split as
//   u16 dict_len | dict_len bytes of dictionary | frames
// through decompress_with_dict.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "compression/zstd.h"

namespace {
// Output may be tens of thousands of times the input; the cap keeps it within
// the run's memory limit.
constexpr size_t kMaxInput = size_t{8} << 10;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quenda;
    if (size > kMaxInput) return -1;
    const std::span<const uint8_t> input(data, size);
    (void)compression::decompress(input);
    if (size < 2) return 0;
    const size_t dict_len = std::min<size_t>(size - 2, static_cast<size_t>(data[0] | data[1] << 8));
    (void)compression::decompress_with_dict(input.subspan(2 + dict_len), input.subspan(2, dict_len));
    return 0;
}

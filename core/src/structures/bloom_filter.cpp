#include "structures/bloom_filter.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "directories/byte_reader.h"

namespace quenda::structures::sstable {

IoResult<uint64_t> BloomFilter::section_length(std::span<const uint8_t> header) {
    ByteReader reader(header);
    QUENDA_TRY(reader.read_bytes(8));  // num_bits, num_hashes
    QUENDA_TRY_ASSIGN(uint32_t num_words, reader.read_u32());
    return kHeaderBytes + 8 * uint64_t{num_words};
}
namespace {

constexpr uint64_t kFnvOffset = 0xCBF29CE484222325ULL;
constexpr uint64_t kFnvOffsetSwapped = 0x84222325CBF29CE4ULL;
constexpr uint64_t kFnvPrime = 0x100000001B3ULL;

// Far above any hash count a writer uses. A damaged header can ask for
// billions of probes, which would stall every lookup; past this many the
// filter excludes nothing more and the block search decides.
constexpr size_t kMaxProbes = 4096;

}  // namespace

IoResult<BloomFilter> BloomFilter::from_bytes(std::span<const uint8_t> bytes) {
    if (bytes.size() < 12) return err(IoError::fixed(IoErrorKind::InvalidData, "Bloom filter data too short"));
    ByteReader reader(bytes);
    QUENDA_TRY_ASSIGN(uint32_t num_bits, reader.read_u32());
    QUENDA_TRY_ASSIGN(uint32_t num_hashes, reader.read_u32());
    QUENDA_TRY_ASSIGN(uint32_t num_words, reader.read_u32());
    if (reader.remaining() / 8 < num_words) {
        return err(IoError::fixed(IoErrorKind::InvalidData, "Bloom filter data truncated"));
    }
    BloomFilter filter;
    filter.num_bits = num_bits;
    filter.num_hashes = num_hashes;
    // The words are little-endian u64s: on a little-endian host one copy
    // (a large filter has hundreds of thousands of them).
    QUENDA_TRY_ASSIGN(std::span<const uint8_t> words, reader.read_bytes(size_t{num_words} * 8));
    filter.bits.resize(num_words);
    if constexpr (std::endian::native == std::endian::little) {
        if (num_words != 0) std::memcpy(filter.bits.data(), words.data(), words.size());
    } else {
        ByteReader word_reader(words);
        for (uint64_t& word : filter.bits) {
            QUENDA_TRY_ASSIGN(word, word_reader.read_u64());
        }
    }
    return filter;
}

bool BloomFilter::may_contain(std::span<const uint8_t> key) const {
    if (num_bits == 0) return true;
    uint64_t h1 = kFnvOffset;
    uint64_t h2 = kFnvOffsetSwapped;
    for (uint8_t b : key) {
        h1 = (h1 ^ b) * kFnvPrime;
        h2 = (h2 * kFnvPrime) ^ b;
    }
    const size_t probes = std::min(num_hashes, kMaxProbes);
    for (size_t i = 0; i < probes; ++i) {
        uint64_t position = (h1 + static_cast<uint64_t>(i) * h2) % num_bits;
        uint64_t word = position / 64;
        if (word >= bits.size() || ((bits[word] >> (position % 64)) & 1) == 0) return false;
    }
    return true;
}

}  // namespace quenda::structures::sstable

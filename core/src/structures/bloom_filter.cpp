#include "structures/bloom_filter.h"

#include "directories/byte_reader.h"

namespace quenda::structures::sstable {
namespace {

constexpr uint64_t kFnvOffset = 0xCBF29CE484222325ULL;
constexpr uint64_t kFnvOffsetSwapped = 0x84222325CBF29CE4ULL;
constexpr uint64_t kFnvPrime = 0x100000001B3ULL;

// Far above any hash count a writer uses; beyond it a damaged header could ask
// for billions of probes.
constexpr size_t kManyHashes = 64;

// Whether every bit below num_bits is stored and set, so that no probe can fail.
bool all_set(const std::vector<uint64_t>& bits, size_t num_bits) {
    size_t full_words = num_bits / 64;
    size_t tail = num_bits % 64;
    if (bits.size() < full_words + (tail != 0 ? 1 : 0)) return false;
    for (size_t w = 0; w < full_words; ++w)
        if (bits[w] != ~uint64_t{0}) return false;
    uint64_t tail_mask = (uint64_t{1} << tail) - 1;
    return tail == 0 || (bits[full_words] & tail_mask) == tail_mask;
}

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
    filter.bits.reserve(num_words);
    for (uint32_t i = 0; i < num_words; ++i) {
        QUENDA_TRY_ASSIGN(uint64_t word, reader.read_u64());
        filter.bits.push_back(word);
    }
    return filter;
}

bool BloomFilter::may_contain(std::span<const uint8_t> key) const {
    if (num_bits == 0) return true;
    if (num_hashes > kManyHashes && all_set(bits, num_bits)) return true;
    uint64_t h1 = kFnvOffset;
    uint64_t h2 = kFnvOffsetSwapped;
    for (uint8_t b : key) {
        h1 = (h1 ^ b) * kFnvPrime;
        h2 = (h2 * kFnvPrime) ^ b;
    }
    for (size_t i = 0; i < num_hashes; ++i) {
        uint64_t position = (h1 + static_cast<uint64_t>(i) * h2) % num_bits;
        uint64_t word = position / 64;
        if (word >= bits.size() || ((bits[word] >> (position % 64)) & 1) == 0) return false;
    }
    return true;
}

}  // namespace quenda::structures::sstable

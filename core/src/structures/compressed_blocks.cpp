#include "structures/compressed_blocks.h"

#include "compression/zstd.h"
#include "directories/byte_reader.h"

namespace quenda::structures {
namespace {

constexpr uint64_t kDictLenBytes = 4;

}  // namespace

IoResult<CompressionDictionary> read_compression_dictionary(const LazyFileHandle& handle, uint64_t offset) {
    QUENDA_TRY_ASSIGN(OwnedBytes len_bytes, handle.read_bytes_range(WideRange::at(offset, kDictLenBytes)));
    ByteReader reader(len_bytes.as_slice());
    QUENDA_TRY_ASSIGN(uint32_t dict_len, reader.read_u32());
    // The length field was read, so it lies inside the file and its end fits
    // in 64 bits; so does the dictionary's end once the dictionary was read.
    const uint64_t start = offset + kDictLenBytes;
    QUENDA_TRY_ASSIGN(OwnedBytes dict, handle.read_bytes_range(WideRange::at(start, dict_len)));
    return CompressionDictionary{dict.to_vec(), start + dict_len};
}

IoResult<Bytes> decompress_block(std::span<const uint8_t> compressed, const std::optional<Bytes>& dictionary) {
    if (dictionary) return compression::decompress_with_dict(compressed, *dictionary);
    return compression::decompress(compressed);
}

IoResult<Bytes> read_compressed_block(const LazyFileSlice& data, WideRange range,
                                      const std::optional<Bytes>& dictionary) {
    QUENDA_TRY_ASSIGN(OwnedBytes compressed, data.read_bytes_range(range));
    return decompress_block(compressed.as_slice(), dictionary);
}

}  // namespace quenda::structures

// Settings of a sparse-vector field, as the schema states them. Read and kept;
// nothing in this system acts on them.
#pragma once

#include <cstdint>

namespace quenda::structures {

// Width of the stored dimension indices.
enum class IndexSize : uint8_t { U16, U32 };

// Encoding of the stored weights.
enum class WeightQuantization : uint8_t { Float32, Float16, UInt8, UInt4 };

struct SparseVectorConfig {
    IndexSize index_size = IndexSize::U16;
    WeightQuantization weight_quantization = WeightQuantization::Float32;

    friend bool operator==(const SparseVectorConfig&, const SparseVectorConfig&) = default;
};

}  // namespace quenda::structures

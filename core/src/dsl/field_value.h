// One stored value of a document field.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace quenda::dsl {

// Lengths need not match; indices need not be sorted or distinct.
struct SparseVector {
    std::vector<uint32_t> indices;
    std::vector<float> values;

    friend bool operator==(const SparseVector&, const SparseVector&) = default;
};

// In this order: text, u64, i64, f64, bytes, sparse_vector.
using FieldValue = std::variant<std::string, uint64_t, int64_t, double, std::vector<uint8_t>, SparseVector>;

}  // namespace quenda::dsl

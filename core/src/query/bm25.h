// BM25 weights in 32-bit floats, each step a single float operation in a fixed
// order (the build forbids contraction and fast-math), so scores are exact and
// reproducible.
#pragma once

#include <cmath>
#include <cstdint>

namespace quenda::query {

// The scorer's constants: term-frequency saturation, length normalisation
// and the weight of a term (every term query weighs 1).
inline constexpr float kBm25K1 = 1.2f;
inline constexpr float kBm25B = 0.75f;
inline constexpr float kBm25Boost = 1.0f;

// ln(((N - df) + 0.5) / (df + 0.5) + 1), in single precision.
inline float bm25_idf(uint32_t num_docs, uint32_t doc_freq) {
    const float n = static_cast<float>(num_docs);
    const float d = static_cast<float>(doc_freq);
    const float x = (n - d) + 0.5f;
    const float y = d + 0.5f;
    const float z = (x / y) + 1.0f;
    return std::log(z);
}

// The score of a posting with term frequency `tf`. The length normalisation is
// driven by tf itself over the field's average length (no per-document
// lengths exist in the index).
inline float bm25_score(float tf, float avg_field_len, float idf, float k1 = kBm25K1, float b = kBm25B,
                        float boost = kBm25Boost) {
    const float m = avg_field_len > 1.0f ? avg_field_len : 1.0f;
    const float norm = ((tf / m) * b) + (1.0f - b);
    const float w = tf * boost;
    const float num = (1.0f + k1) * w;
    const float den = (norm * k1) + w;
    return (num / den) * idf;
}

}  // namespace quenda::query

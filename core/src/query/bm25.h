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

namespace quenda::query {

// The scores of one term's postings, for fixed statistics: small term
// frequencies are computed by bm25_score on first use and then looked up, so
// a walk over many postings gives the same bits without a chain of divisions
// per posting.
class Bm25Memo {
public:
    Bm25Memo(float avg_field_len, float idf, float k1, float b, float boost)
        : avg_field_len_(avg_field_len), idf_(idf), k1_(k1), b_(b), boost_(boost) {}

    float operator()(uint32_t tf) {
        if (tf < kSize) {
            if ((known_ >> tf & 1) != 0) return scores_[tf];
            known_ |= uint64_t{1} << tf;
            return scores_[tf] = compute(tf);
        }
        return compute(tf);
    }

    // Term frequencies below this are computed once.
    static constexpr uint32_t kSize = 64;

private:
    float compute(uint32_t tf) const {
        return bm25_score(static_cast<float>(tf), avg_field_len_, idf_, k1_, b_, boost_);
    }

    uint64_t known_ = 0;  // bit t: scores_[t] holds the score of tf t
    float scores_[kSize] = {};
    float avg_field_len_, idf_, k1_, b_, boost_;
};

}  // namespace quenda::query

namespace quenda::query {

// A float no score of bm25_score with the default k1, b and boost reaches,
// for any term frequency, given the average length and the idf.
//
// Why it bounds the float result. Let t be the frequency as a float, m the
// length divisor (at least 1), K = k1, C = 1 + K in float, u = 2^-24; each
// step rounds once to nearest, relative error at most u (t/m may fall below
// the normal range only when it is far under 0.25, where it cannot lower
// norm below 0.25(1 - u)). Then num <= C t (1 + u),
// norm K >= K (0.75 t/m + 0.25)(1 - u)^4 and den >= (1 - u)^5 (t (1 + 0.75 K/m)
// + 0.25 K), so num / den, rounded, stays below C / (1 + 0.75 K / m) times
// (1 + u)^2 / (1 - u)^5 < 1 + 8u. That is worked out in double with room to
// spare (16u), rounded up to a float, and multiplied by the idf as the score
// is: rounding is monotone, so a smaller factor never gives a larger product.
// Without a positive idf every score is at most 0.
inline float bm25_score_bound(float avg_field_len, float idf) {
    if (!(idf > 0.0f)) return 0.0f;
    const float m = avg_field_len > 1.0f ? avg_field_len : 1.0f;
    const double k1 = kBm25K1;
    const double c = static_cast<double>(1.0f + kBm25K1);
    const double shrink = m < 1e30f ? 1.0 + static_cast<double>(kBm25B) * k1 / static_cast<double>(m) : 1.0;
    const double q = c / shrink * (1.0 + 16.0 * 0x1p-24);
    float factor = static_cast<float>(q);
    if (static_cast<double>(factor) < q) factor = std::nextafter(factor, 2.0f * factor);
    return factor * idf;
}

}  // namespace quenda::query

// A scorer over a fixed list of (doc, score) pairs, for testing the scorers
// and collectors that drive other scorers.
#pragma once

#include <utility>
#include <vector>

#include "query/traits.h"

namespace quenda::query::testing {

class VecScorer final : public Scorer {
public:
    explicit VecScorer(std::vector<std::pair<DocId, float>> hits) : hits_(std::move(hits)) {}

    DocId doc() const override { return pos_ < hits_.size() ? hits_[pos_].first : TERMINATED; }
    float score() const override { return pos_ < hits_.size() ? hits_[pos_].second : 0.0f; }
    DocId advance() override {
        if (pos_ < hits_.size()) ++pos_;
        return doc();
    }
    DocId seek(DocId target) override {
        while (pos_ < hits_.size() && hits_[pos_].first < target) ++pos_;
        return doc();
    }
    uint32_t size_hint() const override { return static_cast<uint32_t>(hits_.size()); }

private:
    std::vector<std::pair<DocId, float>> hits_;
    size_t pos_ = 0;
};

}  // namespace quenda::query::testing

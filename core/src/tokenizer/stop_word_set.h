// StopWordSet: the stop words of one language as a set over the compiled-in
// list (stop_words_data.h): nothing is copied or built when a tokenizer is
// made, and membership is a binary search over the words in byte order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "tokenizer/stop_words_data.h"

namespace quenda::tokenizer {

class StopWordSet {
public:
    StopWordSet() = default;
    explicit StopWordSet(const StopWordListData* list) : list_(list) {}

    // Exact byte equality with one of the list's words.
    bool contains(std::string_view word) const {
        if (list_ == nullptr) return false;
        auto it = std::lower_bound(list_->sorted.begin(), list_->sorted.end(), word,
                                   [this](uint16_t i, std::string_view w) { return list_->word(i) < w; });
        return it != list_->sorted.end() && list_->word(*it) == word;
    }

    // The number of distinct words.
    size_t size() const { return list_ == nullptr ? 0 : list_->sorted.size(); }
    bool empty() const { return size() == 0; }

    friend bool operator==(const StopWordSet& a, const StopWordSet& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (!b.contains(a.list_->word(a.list_->sorted[i]))) return false;
        }
        return true;
    }

private:
    const StopWordListData* list_ = nullptr;
};

}  // namespace quenda::tokenizer

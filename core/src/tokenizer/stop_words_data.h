// The compiled-in stop-word lists (generated stop_words_data.cpp), one per
// ISO 639-1 code, words in the collection's order and spelling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quenda::tokenizer {

// Invariants: `ends` rises strictly and its last value is words.size();
// `sorted` holds the position of each distinct word once, in byte order.
struct StopWordListData {
    std::string_view code;
    std::string_view words;  // every word laid end to end
    std::span<const uint32_t> ends;
    std::span<const uint16_t> sorted;

    size_t size() const { return ends.size(); }
    std::string_view word(size_t i) const {
        const size_t start = i == 0 ? 0 : ends[i - 1];
        return words.substr(start, ends[i] - start);
    }
};

// The list of a two-letter code, or null when none is compiled in.
const StopWordListData* find_stop_word_list(std::string_view code);

}  // namespace quenda::tokenizer

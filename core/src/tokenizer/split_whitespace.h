// Splitting a text into its white-space separated words with byte offsets.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

namespace quenda::tokenizer {

struct OffsetWord {
    size_t offset;          // byte offset of the word in the text
    std::string_view word;  // a slice of the text

    friend bool operator==(const OffsetWord&, const OffsetWord&) = default;
};

// The words of a text in order: maximal non-empty runs of characters outside
// Unicode White_Space (an invalid UTF-8 byte counts as a word character).
// Walked lazily with a range-for; the text must outlive the range.
class WhitespaceWords {
public:
    class iterator {
    public:
        using value_type = OffsetWord;
        using difference_type = std::ptrdiff_t;

        iterator() = default;
        const OffsetWord& operator*() const { return current_; }
        const OffsetWord* operator->() const { return &current_; }
        iterator& operator++();
        void operator++(int) { ++*this; }
        friend bool operator==(const iterator& it, std::default_sentinel_t) { return it.done_; }

    private:
        friend class WhitespaceWords;
        explicit iterator(std::string_view text) : text_(text) { ++*this; }

        std::string_view text_;
        size_t cursor_ = 0;
        OffsetWord current_{0, {}};
        bool done_ = false;
    };

    explicit WhitespaceWords(std::string_view text) : text_(text) {}
    iterator begin() const { return iterator(text_); }
    std::default_sentinel_t end() const { return {}; }

private:
    std::string_view text_;
};

// The (offset, word) pairs of a text, yielded one by one in text order.
inline WhitespaceWords split_whitespace_with_offsets(std::string_view text) { return WhitespaceWords(text); }

}  // namespace quenda::tokenizer

#include "tokenizer/split_whitespace.h"

#include "tokenizer/unicode.h"

namespace quenda::tokenizer {

WhitespaceWords::iterator& WhitespaceWords::iterator::operator++() {
    // Each word's offset is where the scan finds it, which is the first
    // occurrence of its bytes at or after the end of the previous word.
    size_t pos = cursor_;
    const auto white_at = [this](size_t at, size_t& length) {
        const auto byte = static_cast<unsigned char>(text_[at]);
        if (byte < 0x80) {
            length = 1;
            return is_white_space(byte);
        }
        const DecodedChar d = decode_utf8(text_, at);
        length = d.length;
        return d.valid && is_white_space(d.code_point);
    };
    size_t length = 0;
    while (pos < text_.size() && white_at(pos, length)) pos += length;
    if (pos == text_.size()) {
        done_ = true;
        cursor_ = pos;
        return *this;
    }
    const size_t start = pos;
    while (pos < text_.size() && !white_at(pos, length)) pos += length;
    current_ = OffsetWord{start, text_.substr(start, pos - start)};
    cursor_ = pos;
    return *this;
}

}  // namespace quenda::tokenizer

/*
 * Tokenizes text into white-space words, each reduced to its lowercased letters and digits. A word
 * with nothing left is skipped without consuming a position, so positions stay consecutive across
 * the kept tokens.
 */
#include "tokenizer/lowercase_tokenizer.h"

#include "tokenizer/split_whitespace.h"
#include "tokenizer/unicode.h"

namespace quenda::tokenizer {

std::string clean_word(std::string_view word) {
    std::string out;
    out.reserve(word.size());
    size_t pos = 0;
    while (pos < word.size()) {
        const auto byte = static_cast<unsigned char>(word[pos]);
        // ASCII fast path, with no decoding: OR-ing 0x20 lowercases A to Z, so 'Q' (0x51) becomes
        // 'q' (0x71).
        if (byte < 0x80) {
            if (is_alphanumeric(byte)) {
                out.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte | 0x20 : byte));
            }
            ++pos;
            continue;
        }
        // A multibyte sequence. An invalid one is dropped, but pos still advances by the decoded
        // length.
        const DecodedChar d = decode_utf8(word, pos);
        pos += d.length;
        if (d.valid && is_alphanumeric(d.code_point)) append_lowercase(out, d.code_point);
    }
    return out;
}

std::vector<Token> LowercaseTokenizer::tokenize(std::string_view text) const {
    std::vector<Token> tokens;
    uint32_t position = 0;
    for (const auto& [offset, word] : split_whitespace_with_offsets(text)) {
        std::string cleaned = clean_word(word);
        if (cleaned.empty()) continue;
        // The span covers the word as it stood, so it can be longer than the cleaned text:
        // "Hello," at offset 0 gives "hello" with span [0, 6).
        tokens.push_back(Token{std::move(cleaned), offset, offset + word.size(), position++});
    }
    return tokens;
}

std::unique_ptr<TokenizerClone> LowercaseTokenizer::clone_box() const { return std::make_unique<LowercaseTokenizer>(); }

}  // namespace quenda::tokenizer

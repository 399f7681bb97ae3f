#include "dsl/json_reader.h"

#include <rapidjson/error/error.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "dsl/input_patch.h"
#include "dsl/json_messages.h"

namespace quenda::dsl::json {

namespace {

bool is_whitespace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether the byte at `at` is a digit right after a number ending in 0. The
// parser ends a number after a leading zero, so "01" reads as 0 and then a
// stray 1; no other number can be followed by a digit.
bool digit_after_zero(std::span<const uint8_t> input, size_t at) {
    return at > 0 && at < input.size() && input[at] >= '0' && input[at] <= '9' && input[at - 1] == '0';
}

// The offset of the first byte from `at` on that is not whitespace, or the
// input's size.
size_t skip_whitespace(std::span<const uint8_t> input, size_t at) {
    while (at < input.size() && is_whitespace(input[at])) ++at;
    return at;
}

// The failure for what stands after the last value of a container that takes
// only its closing bracket, that value ending after `from` bytes: the end of
// the input is an end-of-input failure; in an enumeration object anything else
// is "expected value"; in a full record array a comma before the bracket is
// "trailing comma" and anything else "trailing characters".
Reader::Failure unclosed_failure(std::span<const uint8_t> input, size_t from, Expecting what) {
    const bool object = what == Expecting::ObjectEnd;
    const size_t at = skip_whitespace(input, std::min(from, input.size()));
    if (at == input.size())
        return {JsonErrorKind::EofWhileParsing, object ? "EOF while parsing an object" : "EOF while parsing a list",
                input.size()};
    if (at == from && digit_after_zero(input, at)) return {JsonErrorKind::InvalidNumber, "invalid number", at + 1};
    if (object) return {JsonErrorKind::ExpectedValue, "expected value", at + 1};
    if (input[at] == ',') {
        const size_t next = skip_whitespace(input, at + 1);
        if (next < input.size() && input[next] == ']')
            return {JsonErrorKind::TrailingComma, "trailing comma", next + 1};
        return {JsonErrorKind::TrailingCharacters, "trailing characters", std::min(next + 1, input.size())};
    }
    return {JsonErrorKind::TrailingCharacters, "trailing characters", at + 1};
}

}  // namespace

bool Reader::fail(JsonErrorKind kind, std::string message) {
    if (!failure_) failure_ = Failure{kind, std::move(message), position_};
    return false;
}

bool Reader::fail_unclosed() {
    const Failure f = unclosed_failure(input_, previous_position_, expecting());
    position_ = f.position;
    return fail(f.kind, f.message);
}

bool Reader::deliver(const Event& event) {
    if (skip_next_) {
        skip_next_ = false;
        if (event.kind == EventKind::StartObject || event.kind == EventKind::StartArray) skip_depth_ = 1;
        return true;
    }
    if (skip_depth_ > 0) {
        switch (event.kind) {
            case EventKind::StartObject:
            case EventKind::StartArray: ++skip_depth_; break;
            case EventKind::EndObject:
            case EventKind::EndArray: --skip_depth_; break;
            default: break;
        }
        return true;
    }
    // Only the first event of the top-level value finds no frame open.
    if (stack_.empty()) return root_(*this, event);
    if (!stack_.back()->on_event(*this, event)) return false;
    if (finished_) {
        finished_ = false;
        stack_.pop_back();
    }
    return true;
}

namespace {

constexpr unsigned kParseFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag;

// The parser's input: a pointer walking up to the end of the bytes, a NUL
// returned at the end (the parser's end mark; a NUL inside the input is
// caught by the checks after parsing).
class InputStream {
public:
    using Ch = char;

    explicit InputStream(std::span<const uint8_t> bytes)
        : begin_(bytes.data()), next_(bytes.data()), end_(bytes.data() + bytes.size()) {}

    Ch Peek() const { return next_ == end_ ? '\0' : static_cast<Ch>(*next_); }
    Ch Take() { return next_ == end_ ? '\0' : static_cast<Ch>(*next_++); }
    size_t Tell() const { return static_cast<size_t>(next_ - begin_); }

    // Only in-place parsing writes to its input, and it is never used.
    [[noreturn]] Ch* PutBegin() { std::abort(); }
    [[noreturn]] void Put(Ch) { std::abort(); }
    [[noreturn]] void Flush() { std::abort(); }
    [[noreturn]] size_t PutEnd(Ch*) { std::abort(); }

private:
    const uint8_t* begin_;
    const uint8_t* next_;  // never past end_
    const uint8_t* end_;
};

// The input was validated as UTF-8, which has no encoded surrogates; so the
// encoding of one in a decoded string (ED A0..BF) comes from an escaped
// surrogate without its pair (a lone high one the parser refuses, and reads
// once rewritten as a lone low one: see input_patch.h).
bool has_lone_surrogate(std::string_view text) {
    for (size_t i = text.find('\xED'); i != std::string_view::npos; i = text.find('\xED', i + 1)) {
        if (i + 1 < text.size() && static_cast<uint8_t>(text[i + 1]) >= 0xA0) return true;
    }
    return false;
}

// Turns parser events into Reader events and records where each was read.
class Handler {
public:
    Handler(Reader& reader, const InputStream& stream, std::span<const uint8_t> original, bool patched)
        : reader_(reader), stream_(stream), original_(original), patched_(patched) {}

    bool Null() { return token(Event{EventKind::Null}); }
    bool Bool(bool value) {
        Event e{EventKind::Bool};
        e.boolean = value;
        return token(e);
    }
    // Numbers arrive as text (RawNumber) only.
    bool Int(int) { return false; }
    bool Uint(unsigned) { return false; }
    bool Int64(int64_t) { return false; }
    bool Uint64(uint64_t) { return false; }
    bool Double(double) { return false; }

    bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
        const size_t start = stream_.Tell() - length;
        std::string_view text(str, length);
        // A rewritten number stands as written in the original, at the same
        // offset.
        if (patched_) {
            const std::string_view original = number_at(original_, start);
            if (!original.empty()) text = original;
        }
        reader_.set_position(start + text.size());
        if (reader_.skipping()) return reader_.deliver(Event{EventKind::Number});
        const auto number = classify_number(text);
        if (!number) return reader_.fail(JsonErrorKind::NumberOutOfRange, "number out of range");
        Event e{EventKind::Number};
        e.number = &*number;
        return reader_.deliver(e);
    }

    bool String(const char* str, rapidjson::SizeType length, bool) {
        return text(EventKind::String, std::string_view(str, length));
    }
    bool Key(const char* str, rapidjson::SizeType length, bool) {
        return text(EventKind::Key, std::string_view(str, length));
    }
    // Brackets are reported before the parser takes them.
    bool StartObject() { return bracket(EventKind::StartObject); }
    bool EndObject(rapidjson::SizeType) { return bracket(EventKind::EndObject); }
    bool StartArray() { return bracket(EventKind::StartArray); }
    bool EndArray(rapidjson::SizeType) { return bracket(EventKind::EndArray); }

private:
    bool token(const Event& e) {
        reader_.set_position(stream_.Tell());
        return reader_.deliver(e);
    }
    bool bracket(EventKind kind) {
        reader_.set_position(stream_.Tell() + 1);
        return reader_.deliver(Event{kind});
    }
    bool text(EventKind kind, std::string_view value) {
        const size_t end = stream_.Tell();
        reader_.set_position(end);
        if (!reader_.skipping() && has_lone_surrogate(value)) {
            // Reported at the escape, as the parser reports its own refusals.
            reader_.set_position(lone_surrogate_at(original_, end - 1) + 1);
            return reader_.fail(JsonErrorKind::InvalidCodePoint, "lone surrogate in hex escape");
        }
        Event e{kind};
        e.text = value;
        return reader_.deliver(e);
    }

    Reader& reader_;
    const InputStream& stream_;
    std::span<const uint8_t> original_;
    bool patched_;
};

JsonError make_error(JsonErrorKind kind, std::string message, std::span<const uint8_t> input, size_t consumed) {
    const auto read = input.first(std::min(consumed, input.size()));
    const size_t line = 1 + static_cast<size_t>(std::count(read.begin(), read.end(), uint8_t{'\n'}));
    const auto last_newline = std::find(read.rbegin(), read.rend(), uint8_t{'\n'});
    const auto column = static_cast<size_t>(last_newline - read.rbegin());
    message += " at line " + std::to_string(line) + " column " + std::to_string(column);
    return JsonError{kind, std::move(message), line, column};
}

// The last byte before `at` that is not whitespace, or 0.
uint8_t previous_token_byte(std::span<const uint8_t> input, size_t at) {
    while (at > 0) {
        --at;
        if (!is_whitespace(input[at])) return input[at];
    }
    return 0;
}

bool starts_with(std::span<const uint8_t> input, size_t at, std::string_view word) {
    return at <= input.size() && word.size() <= input.size() - at &&
           std::equal(word.begin(), word.end(), input.begin() + static_cast<ptrdiff_t>(at));
}

// The value standing where a member name was expected, described as a found
// value; none when no value starts there.
std::optional<std::string> value_at(std::span<const uint8_t> input, size_t at) {
    switch (input[at]) {
        case '{': return "map";
        case '[': return "sequence";
        case 'n':
            if (starts_with(input, at, "null")) return "null";
            break;
        case 't':
            if (starts_with(input, at, "true")) return "boolean `true`";
            break;
        case 'f':
            if (starts_with(input, at, "false")) return "boolean `false`";
            break;
        default: {
            const std::string_view text = number_at(input, at);
            if (text.empty()) break;
            if (const auto number = classify_number(text)) return describe(*number);
            break;
        }
    }
    return std::nullopt;
}

// A parser failure as one of our kinds, with the position after the byte at
// which the parser stopped.
JsonError syntax_error(const rapidjson::ParseResult& result, std::span<const uint8_t> input, const Reader& reader) {
    // Where a frame takes only its closing bracket, the fault is whatever
    // stands there instead, not what the parser made of the bytes after it.
    const Expecting expecting = reader.expecting();
    if (expecting == Expecting::ObjectEnd || expecting == Expecting::ArrayEnd) {
        const Reader::Failure f = unclosed_failure(input, reader.position(), expecting);
        return make_error(f.kind, f.message, input, f.position);
    }
    const size_t at = result.Offset();
    const bool at_end = at >= input.size();
    const uint8_t byte = at_end ? 0 : input[at];
    const size_t consumed = at_end ? input.size() : at + 1;
    auto error = [&](JsonErrorKind kind, std::string message) {
        return make_error(kind, std::move(message), input, consumed);
    };
    auto eof = [&](const char* what) {
        return error(JsonErrorKind::EofWhileParsing, std::string("EOF while parsing ") + what);
    };
    const bool closes_after_comma = (byte == '}' || byte == ']') && previous_token_byte(input, at) == ',';
    if (digit_after_zero(input, at)) return error(JsonErrorKind::InvalidNumber, "invalid number");
    switch (result.Code()) {
        case rapidjson::kParseErrorDocumentEmpty:
            if (at_end) return eof("a value");
            return error(JsonErrorKind::ExpectedValue, "expected value");
        case rapidjson::kParseErrorDocumentRootNotSingular:
            return error(JsonErrorKind::TrailingCharacters, "trailing characters");
        case rapidjson::kParseErrorValueInvalid:
            if (at_end) return eof("a value");
            if (closes_after_comma) return error(JsonErrorKind::TrailingComma, "trailing comma");
            if (at > 0 && input[at - 1] == '-') return error(JsonErrorKind::InvalidNumber, "invalid number");
            return error(JsonErrorKind::ExpectedValue, "expected value");
        case rapidjson::kParseErrorObjectMissName:
            if (at_end) return eof("an object");
            if (closes_after_comma) return error(JsonErrorKind::TrailingComma, "trailing comma");
            if (expecting == Expecting::VariantName) {
                // A value of the wrong type, or no value at all.
                const std::string_view number = number_at(input, at);
                if (!number.empty() && !classify_number(number)) {
                    return make_error(JsonErrorKind::NumberOutOfRange, "number out of range", input,
                                      at + number.size());
                }
                if (const auto found = value_at(input, at))
                    return error(JsonErrorKind::InvalidType, invalid_type(*found, "variant identifier"));
                return error(JsonErrorKind::ExpectedValue, "expected value");
            }
            return error(JsonErrorKind::KeyMustBeString, "key must be a string");
        case rapidjson::kParseErrorObjectMissColon:
            if (at_end) return eof("an object");
            return error(JsonErrorKind::ExpectedColon, "expected `:`");
        case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
            if (at_end) return eof("an object");
            return error(JsonErrorKind::ExpectedCommaOrEnd, "expected `,` or `}`");
        case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
            if (at_end) return eof("a list");
            return error(JsonErrorKind::ExpectedCommaOrEnd, "expected `,` or `]`");
        case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
            return error(JsonErrorKind::InvalidEscape, "invalid escape");
        case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
            return error(JsonErrorKind::InvalidCodePoint, "lone surrogate in hex escape");
        case rapidjson::kParseErrorStringEscapeInvalid:
            if (byte < 0x20) {
                return error(JsonErrorKind::ControlCharacter,
                             "control character (\\u0000-\\u001F) found while parsing a string");
            }
            return error(JsonErrorKind::InvalidEscape, "invalid escape");
        case rapidjson::kParseErrorStringMissQuotationMark:
            if (at_end) return eof("a string");
            return error(JsonErrorKind::ControlCharacter,
                         "control character (\\u0000-\\u001F) found while parsing a string");
        case rapidjson::kParseErrorStringInvalidEncoding:
            return error(JsonErrorKind::InvalidUtf8, "invalid UTF-8 in string");
        case rapidjson::kParseErrorNumberTooBig:
            if (number_at(input, at).empty()) return error(JsonErrorKind::InvalidNumber, "invalid number");
            return error(JsonErrorKind::NumberOutOfRange, "number out of range");
        case rapidjson::kParseErrorNumberMissFraction:
        case rapidjson::kParseErrorNumberMissExponent:
            if (at_end) return eof("a value");
            return error(JsonErrorKind::InvalidNumber, "invalid number");
        default: return error(JsonErrorKind::ExpectedValue, "expected value");
    }
}

}  // namespace

Result<void, JsonError> parse(std::span<const uint8_t> bytes, const RootRead& root,
                              const std::function<void()>& reset) {
    // The parser counts string lengths in 32 bits and fraction digits in a
    // signed int.
    if (bytes.size() > static_cast<size_t>(INT_MAX))
        return err(make_error(JsonErrorKind::InputTooLarge, "input of 2 GiB or more", bytes, 0));
    // Offsets, and so positions, are the same in the rewritten input; errors
    // are described from the original.
    std::optional<std::vector<uint8_t>> patched;
    for (;;) {
        const std::span<const uint8_t> input = patched ? std::span<const uint8_t>(*patched) : bytes;
        Reader reader(root, bytes);
        InputStream stream(input);
        Handler handler(reader, stream, bytes, patched.has_value());
        rapidjson::Reader parser;
        const rapidjson::ParseResult result = parser.Parse<kParseFlags>(stream, handler);
        if (result.IsError()) {
            if (result.Code() == rapidjson::kParseErrorTermination && reader.failure()) {
                const auto& f = *reader.failure();
                return err(make_error(f.kind, f.message, bytes, f.position));
            }
            const bool surrogate = result.Code() == rapidjson::kParseErrorStringUnicodeSurrogateInvalid;
            if ((surrogate || result.Code() == rapidjson::kParseErrorNumberTooBig) && !patched) {
                patched = patch_input(bytes, result.Offset(), surrogate);
                reset();
                continue;
            }
            return err(syntax_error(result, bytes, reader));
        }
        // The parser stops at a NUL byte as if the input ended there.
        if (stream.Tell() != input.size()) {
            return err(make_error(JsonErrorKind::TrailingCharacters, "trailing characters", bytes, stream.Tell() + 1));
        }
        return {};
    }
}

}  // namespace quenda::dsl::json

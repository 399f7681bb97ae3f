#include "compression/zstd.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/fixtures.h"

namespace quenda::compression {
namespace {

using testing::ByteBuilder;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// One frame of `plain`, made with `dictionary` when given. The frame carries
// its content size and a checksum.
Bytes frame(const Bytes& plain, const Bytes* dictionary = nullptr, int level = 3) {
    ZSTD_CCtx* ctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(ctx, ZSTD_c_checksumFlag, 1);
    if (dictionary != nullptr) ZSTD_CCtx_loadDictionary(ctx, dictionary->data(), dictionary->size());
    Bytes out(ZSTD_compressBound(plain.size()));
    size_t n = ZSTD_compress2(ctx, out.data(), out.size(), plain.data(), plain.size());
    ZSTD_freeCCtx(ctx);
    EXPECT_FALSE(ZSTD_isError(n)) << ZSTD_getErrorName(n);
    out.resize(n);
    return out;
}

// One frame written through the streaming encoder, which does not record
// the content size in the header: the input is given before the end is
// asked for (given both at once, the encoder knows and records the size).
Bytes streamed_frame(const Bytes& plain) {
    ZSTD_CCtx* ctx = ZSTD_createCCtx();
    Bytes out(ZSTD_compressBound(plain.size()) + 64);
    ZSTD_inBuffer in{plain.data(), plain.size(), 0};
    ZSTD_outBuffer ob{out.data(), out.size(), 0};
    size_t rest = ZSTD_compressStream2(ctx, &ob, &in, ZSTD_e_continue);
    EXPECT_FALSE(ZSTD_isError(rest)) << ZSTD_getErrorName(rest);
    do {
        rest = ZSTD_compressStream2(ctx, &ob, &in, ZSTD_e_end);
        EXPECT_FALSE(ZSTD_isError(rest)) << ZSTD_getErrorName(rest);
    } while (rest != 0 && !ZSTD_isError(rest));
    ZSTD_freeCCtx(ctx);
    out.resize(ob.pos);
    EXPECT_EQ(ZSTD_getFrameContentSize(out.data(), out.size()), ZSTD_CONTENTSIZE_UNKNOWN);
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    ByteBuilder b;
    for (const Bytes& p : parts) b.bytes(p);
    return b.build();
}

// Repetitive but not constant text, so frames hold real compressed blocks.
Bytes sample_text(size_t len) {
    std::string s;
    for (size_t i = 0; s.size() < len; ++i) s += "document " + std::to_string(i % 97) + " says hello; ";
    s.resize(len);
    return bytes_of(s);
}

// A raw-content dictionary: the encoder copies matches straight out of it.
const Bytes& dictionary() {
    static const Bytes dict = bytes_of(
        "{\"field_values\":[[0,{\"text\":\"the quick brown fox jumps over the lazy dog\"}],"
        "[1,{\"u64\":1234567890}],[2,{\"sparse_vector\":{\"indices\":[1,2,3],\"values\":[0.5]}}]]}");
    return dict;
}

enum class Decoder { Plain, WithDict };

// Runs one decoder; WithDict without a dictionary loads an empty one.
IoResult<Bytes> run(Decoder decoder, const Bytes& data, const Bytes* dict = nullptr) {
    if (decoder == Decoder::Plain) return decompress(data);
    static const Bytes empty;
    return decompress_with_dict(data, dict != nullptr ? *dict : empty);
}

// The kind a cut-short input reports: the dictionary path passes on the
// decoder's end-of-file report.
IoErrorKind incomplete_kind(Decoder decoder) {
    return decoder == Decoder::Plain ? IoErrorKind::Other : IoErrorKind::UnexpectedEof;
}

void expect_error(const IoResult<Bytes>& got, IoErrorKind kind, std::string_view text) {
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(io_error_kind_name(got.error().kind()), std::string(io_error_kind_name(kind)));
    EXPECT_EQ(got.error().display(), text);
}

class BothDecoders : public ::testing::TestWithParam<Decoder> {};

INSTANTIATE_TEST_SUITE_P(Zstd, BothDecoders, ::testing::Values(Decoder::Plain, Decoder::WithDict),
                         [](const ::testing::TestParamInfo<Decoder>& param) {
                             return param.param == Decoder::Plain ? "decompress" : "decompress_with_dict";
                         });

TEST_P(BothDecoders, DecodesFramesOneAfterAnother) {
    const Bytes a = sample_text(1000), b = bytes_of("second"), empty;
    struct Case {
        const char* name;
        Bytes input;
        Bytes expected;
    } cases[] = {
        {"one frame", frame(a), a},
        {"two frames", concat({frame(a), frame(b)}), concat({a, b})},
        {"an empty frame between two", concat({frame(b), frame(empty), frame(a)}), concat({b, a})},
        {"a lone empty frame", frame(empty), empty},
        {"a frame without its content size", concat({streamed_frame(a), frame(b)}), concat({a, b})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = run(GetParam(), c.input);
        ASSERT_TRUE(got.has_value()) << got.error().display();
        EXPECT_EQ(*got, c.expected);
    }
}

TEST_P(BothDecoders, InputEndingInsideAFrameIsIncomplete) {
    const Bytes whole = concat({frame(bytes_of("first")), frame(sample_text(3000))});
    const size_t first_len = frame(bytes_of("first")).size();
    // Every cut, including the empty input and cuts right after a complete
    // first frame: a frame begun and not finished, or no frame at all.
    for (size_t len = 0; len < whole.size(); ++len) {
        if (len == first_len) continue;
        SCOPED_TRACE("cut at " + std::to_string(len));
        expect_error(run(GetParam(), Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(len))),
                     incomplete_kind(GetParam()), "incomplete frame");
    }
}

TEST_P(BothDecoders, MalformedInputGivesTheLibraryErrorName) {
    const Bytes good = frame(sample_text(2000));
    // The checksum is the frame's last four bytes.
    ByteBuilder bad_checksum_builder;
    bad_checksum_builder.bytes(Bytes(good.begin(), good.end() - 1))
        .u8(static_cast<uint8_t>(good[good.size() - 1] ^ 0xFF));
    const Bytes bad_checksum = bad_checksum_builder.build();
    struct Case {
        const char* name;
        Bytes input;
        const char* text;
    } cases[] = {
        {"garbage after a complete frame", concat({good, bytes_of("not a frame")}), "Unknown frame descriptor"},
        {"garbage alone", bytes_of("garbage!"), "Unknown frame descriptor"},
        {"a damaged checksum", bad_checksum, "Restored data doesn't match checksum"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_error(run(GetParam(), c.input), IoErrorKind::Other, c.text);
    }
}

TEST_P(BothDecoders, OutputOutgrowsTheFirstBuffer) {
    // Content sizes past the first reservation, declared and undeclared.
    const Bytes big = sample_text(size_t{9} << 20);
    const Bytes zeros(size_t{20} << 20, 0);
    const Bytes small = bytes_of("tail");
    struct Case {
        const char* name;
        Bytes input;
        Bytes expected;
    } cases[] = {
        {"declared size over the cap", frame(big, nullptr, 1), big},
        {"undeclared size", streamed_frame(big), big},
        {"long run of zeros", frame(zeros, nullptr, 1), zeros},
        {"small frame then a large one", concat({frame(small), streamed_frame(big)}), concat({small, big})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = run(GetParam(), c.input);
        ASSERT_TRUE(got.has_value()) << got.error().display();
        EXPECT_TRUE(*got == c.expected);
    }
}

TEST(DecompressWithDict, DecodesFramesMadeWithTheDictionary) {
    const Bytes a = sample_text(500);
    const Bytes b = bytes_of("{\"field_values\":[[0,{\"text\":\"the quick brown fox jumps over the lazy dog\"}]]}");
    const Bytes input = concat({frame(a, &dictionary()), frame(b, &dictionary())});
    auto got = decompress_with_dict(input, dictionary());
    ASSERT_TRUE(got.has_value()) << got.error().display();
    EXPECT_EQ(*got, concat({a, b}));
}

TEST(DecompressWithDict, FrameMadeWithTheDictionaryCutShortIsUnexpectedEof) {
    const Bytes whole = frame(sample_text(800), &dictionary());
    for (size_t len = 0; len < whole.size(); ++len) {
        SCOPED_TRACE("cut at " + std::to_string(len));
        expect_error(
            decompress_with_dict(Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(len)), dictionary()),
            IoErrorKind::UnexpectedEof, "incomplete frame");
    }
}

TEST(DecompressWithDict, DictionaryThatFailsToLoadGivesTheLibraryErrorName) {
    // Starts with the dictionary magic, so it is parsed as a formatted
    // dictionary, whose entropy tables are missing.
    const Bytes broken = ByteBuilder().u32(0xEC30A437).u32(7).bytes("short").build();
    ZSTD_DCtx* ctx = ZSTD_createDCtx();
    const size_t code = ZSTD_DCtx_loadDictionary(ctx, broken.data(), broken.size());
    ZSTD_freeDCtx(ctx);
    ASSERT_TRUE(ZSTD_isError(code));
    expect_error(decompress_with_dict(frame(bytes_of("x")), broken), IoErrorKind::Other, ZSTD_getErrorName(code));
}

// Each thread reuses one decoder context: whatever an earlier call left in it
// (a dictionary, a frame cut short, a large window) must not show in the
// next. Every call of the sequence answers on one thread as it does alone on
// a fresh thread.
TEST(Zstd, EachCallAnswersAsOnAFreshContext) {
    const Bytes text = sample_text(900);
    const Bytes with_dict = frame(text, &dictionary());
    const Bytes plain = frame(text);
    const Bytes cut(plain.begin(), plain.begin() + static_cast<ptrdiff_t>(plain.size() / 2));
    // A window of 8 MiB: the context grows past what is kept.
    const Bytes large = sample_text(size_t{6} << 20);
    Bytes large_frame;
    {
        ZSTD_CCtx* ctx = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter(ctx, ZSTD_c_windowLog, 23);
        ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, 1);
        large_frame.resize(ZSTD_compressBound(large.size()));
        const size_t n = ZSTD_compress2(ctx, large_frame.data(), large_frame.size(), large.data(), large.size());
        ZSTD_freeCCtx(ctx);
        ASSERT_FALSE(ZSTD_isError(n));
        large_frame.resize(n);
    }
    struct Call {
        const Bytes* data;
        bool with_dictionary;
    };
    const std::vector<Call> calls = {
        {&with_dict, true}, {&with_dict, false}, {&plain, true},        {&cut, false},   {&plain, false},
        {&cut, true},       {&with_dict, true},  {&large_frame, false}, {&plain, false}, {&with_dict, true},
    };
    auto answer = [](const Call& c) {
        auto got = c.with_dictionary ? decompress_with_dict(*c.data, dictionary()) : decompress(*c.data);
        return got ? std::string(got->begin(), got->end()) : "error: " + got.error().display();
    };
    std::vector<std::string> alone;
    for (const Call& c : calls) std::thread([&] { alone.push_back(answer(c)); }).join();
    std::vector<std::string> in_turn;
    std::thread([&] {
        for (const Call& c : calls) in_turn.push_back(answer(c));
    }).join();
    ASSERT_EQ(in_turn.size(), alone.size());
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_TRUE(in_turn[i] == alone[i]) << "call " << i;
    EXPECT_EQ(alone[0], std::string(text.begin(), text.end()));
    EXPECT_EQ(alone[7].size(), large.size());
}

}  // namespace
}  // namespace quenda::compression

#include "compression/zstd.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "compression/decoder_context.h"
#include "support/fixtures.h"

namespace quenda::compression {
namespace {

using testing::ByteBuilder;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// One frame of `plain`, made with `dictionary` when given. The frame carries
// its content size and, unless told otherwise, a checksum.
Bytes frame(const Bytes& plain, const Bytes* dictionary = nullptr, int level = 3, bool checksum = true) {
    ZSTD_CCtx* ctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(ctx, ZSTD_c_checksumFlag, checksum ? 1 : 0);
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
// `window_log` 0 keeps the level's window.
Bytes streamed_frame(const Bytes& plain, const Bytes* dictionary = nullptr, int window_log = 0) {
    ZSTD_CCtx* ctx = ZSTD_createCCtx();
    if (dictionary != nullptr) ZSTD_CCtx_loadDictionary(ctx, dictionary->data(), dictionary->size());
    if (window_log != 0) ZSTD_CCtx_setParameter(ctx, ZSTD_c_windowLog, window_log);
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

// Text that repeats little, so its blocks hold many sequences.
Bytes varied_text(size_t len) {
    std::string s;
    for (size_t i = 0; s.size() < len; ++i) s += "document " + std::to_string(i * 7919 % 997) + " says hello; ";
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

// Decoder contexts are reused: whatever an earlier call left in one (a
// dictionary, a frame cut short, a large window) must not show in the next.
// Every call of the sequence answers on one thread as it does alone on a
// fresh thread.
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

// ---- Damaged frames: the same answer on every call and every thread ----

// What one call answers, as text: the output, or the error's kind and text.
std::string answer(const Bytes& data, const Bytes* dict) {
    auto got = dict != nullptr ? decompress_with_dict(data, *dict) : decompress(data);
    if (got) return "output: " + std::string(got->begin(), got->end());
    return std::string("error: ") + io_error_kind_name(got.error().kind()) + ": " + got.error().display();
}

// The answer of a call on a new thread, which borrows a kept decoder context.
std::string on_new_thread(const Bytes& data, const Bytes* dict) {
    std::string out;
    std::thread([&] { out = answer(data, dict); }).join();
    return out;
}

// The answer of a call on a decoder context made for it.
std::string on_new_context(const Bytes& data, const Bytes* dict) {
    free_kept_contexts();
    return answer(data, dict);
}

Bytes flipped(const Bytes& data, size_t offset, uint8_t mask) {
    Bytes out = data;
    out.at(offset) ^= mask;
    return out;
}

Bytes cut(const Bytes& data, size_t length) {
    return Bytes(data.begin(), data.begin() + static_cast<ptrdiff_t>(length));
}

// Where the first block's contents start in a frame made by frame(): after
// the magic, the descriptor byte, the window byte (absent in a single
// segment), the dictionary id and the content size (both sized by the
// descriptor), and the 3-byte block header.
size_t first_block_contents(const Bytes& f) {
    const uint8_t descriptor = f.at(4);
    const bool single_segment = (descriptor & 0x20) != 0;
    constexpr size_t kContentSizeBytes[] = {0, 2, 4, 8};
    constexpr size_t kDictionaryIdBytes[] = {0, 1, 2, 4};
    size_t content_size = kContentSizeBytes[descriptor >> 6];
    if (content_size == 0 && single_segment) content_size = 1;
    return 4 + 1 + (single_segment ? 0 : 1) + kDictionaryIdBytes[descriptor & 3] + content_size + 3;
}

struct Damaged {
    std::string name;
    Bytes data;
    const Bytes* dict;  // null: decompress, else decompress_with_dict
    Bytes sound;        // the undamaged frame, decoded after each failure
    Bytes plain;        // its content
};

const Bytes& damage_sample() {
    static const Bytes plain = sample_text(2000);
    return plain;
}

// Frames of damage_sample() damaged in different ways, each with and
// without the dictionary and with and without a checksum, and frames
// without their content size, which the decoder takes through its stream
// buffers instead of in one pass.
std::vector<Damaged> damaged_frames() {
    std::vector<Damaged> out;
    for (const Bytes* dict : {static_cast<const Bytes*>(nullptr), &dictionary()}) {
        const std::string with = dict != nullptr ? " with the dictionary" : " without a dictionary";
        for (bool checksum : {true, false}) {
            const Bytes f = frame(damage_sample(), dict, 3, checksum);
            const std::string kind = (checksum ? ", checksummed frame" : ", frame without a checksum") + with;
            const size_t body = first_block_contents(f);
            const size_t block_end = f.size() - (checksum ? 4 : 0);
            auto add = [&](const std::string& name, Bytes data) {
                out.push_back({name + kind, std::move(data), dict, f, damage_sample()});
            };
            add("literals header flipped", flipped(f, body, 0x04));
            add("a literal byte flipped", flipped(f, body + 8, 0x10));
            add("a byte of the sequences flipped", flipped(f, block_end - 28, 0x04));
            add("the last sequence byte flipped", flipped(f, block_end - 1, 0x01));
            add("the block's size changed", flipped(f, body - 3, 0x08));
            add("cut inside the block", cut(f, body + 20));
            add("an older format's magic", flipped(f, 0, 0x0d));
            if (checksum) add("a damaged checksum", flipped(f, f.size() - 1, 0x01));
        }
        // A small window: a context left with a larger window's stream
        // buffers gives its blocks more room than a new one does.
        const Bytes text = varied_text(20000);
        const Bytes streamed = streamed_frame(text, dict, 10);
        for (size_t offset : {size_t{89}, streamed.size() / 2, streamed.size() - 10}) {
            out.push_back({"byte " + std::to_string(offset) + " flipped, frame without its content size" + with,
                           flipped(streamed, offset, 0x01), dict, streamed, text});
        }
    }
    return out;
}

// Each damaged frame answers on one thread, call after call and after other
// calls, and on new threads, as it does on a new context. Every sound frame
// decoded after a failure still gives its content.
TEST(ZstdConcurrency, DamagedFramesAnswerAsOnANewContext) {
    const Bytes empty;
    const Bytes with_dict = frame(sample_text(900), &dictionary());
    const Bytes without = frame(sample_text(900));
    const Bytes large = streamed_frame(sample_text(size_t{1} << 20));
    // A call with the dictionary that fails before the first block.
    const Bytes header_only = cut(with_dict, first_block_contents(with_dict) - 3);
    struct Call {
        const Bytes* data;
        const Bytes* dict;
    };
    for (const Damaged& d : damaged_frames()) {
        SCOPED_TRACE(d.name);
        const std::string fresh = on_new_context(d.data, d.dict);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(on_new_thread(d.data, d.dict), fresh) << "new thread " << i;

        const std::string sound = "output: " + std::string(d.plain.begin(), d.plain.end());
        // Histories run before the damaged frame, on one thread.
        const std::vector<std::pair<const char*, std::vector<Call>>> histories = {
            {"nothing", {}},
            {"the damaged frame", {{&d.data, d.dict}, {&d.data, d.dict}}},
            {"a sound frame with the dictionary", {{&with_dict, &dictionary()}}},
            {"a sound frame without a dictionary", {{&without, nullptr}}},
            {"a large frame without its content size", {{&large, nullptr}}},
            {"a call with the dictionary cut before its block", {{&header_only, &dictionary()}}},
            {"a sound frame with an empty dictionary", {{&without, &empty}}},
        };
        std::vector<std::string> damaged_answers, sound_answers;
        std::thread([&] {
            for (const auto& [name, calls] : histories) {
                for (const Call& c : calls) answer(*c.data, c.dict);
                for (int i = 0; i < 3; ++i) damaged_answers.push_back(answer(d.data, d.dict));
                sound_answers.push_back(answer(d.sound, d.dict));
                damaged_answers.push_back(answer(d.data, d.dict));
            }
        }).join();
        for (size_t i = 0; i < damaged_answers.size(); ++i) {
            EXPECT_EQ(damaged_answers[i], fresh) << "after " << histories[i / 4].first << ", call " << i % 4;
        }
        for (size_t i = 0; i < sound_answers.size(); ++i) EXPECT_EQ(sound_answers[i], sound) << histories[i].first;
    }
}

// Every byte of a frame flipped in turn, with and without the dictionary and
// the checksum: a thread that decoded the sound frame first answers as a new
// context does, twice, and then decodes the sound frame again.
TEST(ZstdConcurrency, EveryFlippedByteAnswersAsOnANewContext) {
    for (const Bytes* dict : {static_cast<const Bytes*>(nullptr), &dictionary()}) {
        for (bool checksum : {true, false}) {
            const Bytes f = frame(damage_sample(), dict, 3, checksum);
            const std::string sound = "output: " + std::string(damage_sample().begin(), damage_sample().end());
            for (size_t offset = 0; offset < f.size(); ++offset) {
                for (uint8_t mask : {0x01, 0x04, 0x20, 0xFF}) {
                    SCOPED_TRACE("dictionary " + std::to_string(dict != nullptr) + ", checksum " +
                                 std::to_string(checksum) + ", offset " + std::to_string(offset) + ", mask " +
                                 std::to_string(mask));
                    const Bytes damaged = flipped(f, offset, mask);
                    const std::string fresh = on_new_context(damaged, dict);
                    std::string after_sound, again, sound_after;
                    std::thread([&] {
                        answer(f, dict);
                        after_sound = answer(damaged, dict);
                        again = answer(damaged, dict);
                        sound_after = answer(f, dict);
                    }).join();
                    EXPECT_EQ(after_sound, fresh);
                    EXPECT_EQ(again, fresh);
                    EXPECT_EQ(sound_after, sound);
                }
            }
        }
    }
}

}  // namespace
}  // namespace quenda::compression

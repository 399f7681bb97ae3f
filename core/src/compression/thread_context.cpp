#include "compression/thread_context.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quenda::compression {
namespace {

struct Kept {
    ZSTD_DCtx* ctx = nullptr;
    size_t new_size = 0;  // what the library counts for it when new
    ~Kept() { ZSTD_freeDCtx(ctx); }
};

thread_local Kept kept;

// One frame without a dictionary whose only block is compressed and holds a
// sequence: "rest" and one match repeating it, 20 bytes in all.
constexpr std::array<uint8_t, 19> kRestingFrame = {
    0x28, 0xb5, 0x2f, 0xfd,       // magic
    0x20, 0x14,                   // single segment, content size 20
    0x55, 0x00, 0x00,             // last block, compressed, 10 bytes
    0x20, 'r',  'e',  's',  't',  // raw literals, 4 bytes
    0x01, 0x00,                   // one sequence, predefined tables
    0x23, 0x8e, 0x08,             // its bit stream
};
constexpr std::string_view kRestingContent = "restrestrestrestrest";

// A reset ends the session and drops the dictionary, but the context still
// remembers where the last dictionary ended. The library takes a dictionary
// that ends there (as a copy freed and made again in the same place often
// does) for one still in cache, and decodes the first compressed block with
// another sequence decoder than a new context uses for a new dictionary. On
// damaged input the two fail with different errors, and may even disagree on
// whether the block decodes. Decoding a frame without a dictionary makes the
// context forget the last one, as a new context has none.
bool forget_dictionary(ZSTD_DCtx* ctx) {
    std::array<uint8_t, kRestingContent.size()> out;
    const size_t n = ZSTD_decompressDCtx(ctx, out.data(), out.size(), kRestingFrame.data(), kRestingFrame.size());
    return !ZSTD_isError(n) && n == out.size() && std::memcmp(out.data(), kRestingContent.data(), n) == 0;
}

}  // namespace

ThreadContext::ThreadContext() : ctx_(kept.ctx), new_size_(kept.new_size) {
    kept.ctx = nullptr;
    if (ctx_ == nullptr) {
        ctx_ = ZSTD_createDCtx();
        if (ctx_ != nullptr) new_size_ = ZSTD_sizeof_DCtx(ctx_);
    }
}

ThreadContext::~ThreadContext() {
    if (ctx_ == nullptr) return;
    bool keep = keep_ && !ZSTD_isError(ZSTD_DCtx_reset(ctx_, ZSTD_reset_session_and_parameters));
    // Stream buffers sized by this call's frames set where later blocks land
    // and how much room each gets, and so which check of a damaged block
    // fails first, or whether one does; a new context has none. Frames
    // decoded in one pass (their size declared and room made for it) leave
    // none.
    keep = keep && ZSTD_sizeof_DCtx(ctx_) == new_size_;
    keep = keep && (!loaded_dictionary_ || forget_dictionary(ctx_));
    if (!keep || kept.ctx != nullptr) {
        ZSTD_freeDCtx(ctx_);
        return;
    }
    kept.ctx = ctx_;
    kept.new_size = new_size_;
}

}  // namespace quenda::compression

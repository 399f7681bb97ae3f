#include "compression/decoder_context.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "locks/mutex.h"
#include "locks/thread_annotations.h"

namespace quenda::compression {
namespace {

// Contexts not in use, shared by every thread. Not one per thread: a
// thread-local object with a destructor has the C library register that
// destructor on the thread's first use, which ends the process when the
// registration cannot allocate (under an address-space limit). Fixed room,
// so keeping one allocates nothing either; one thread at a time decodes in
// the Python module, so a few are plenty.
class KeptContexts {
public:
    ZSTD_DCtx* take() EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        return count_ == 0 ? nullptr : std::exchange(slots_[--count_], nullptr);
    }

    // False when there is no room: the caller frees it.
    bool keep(ZSTD_DCtx* ctx) EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        if (count_ == slots_.size()) return false;
        slots_[count_++] = ctx;
        return true;
    }

private:
    Mutex mutex_;
    std::array<ZSTD_DCtx*, 8> slots_ GUARDED_BY(mutex_){};
    size_t count_ GUARDED_BY(mutex_) = 0;
};

// Made before main() runs, without dynamic initialisation, and never
// destroyed: the contexts it keeps go with the process.
constinit KeptContexts kept;

// What the library counts for a new context; 0 until one was made.
std::atomic<size_t> new_context_size{0};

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

DecoderContext::DecoderContext() : ctx_(kept.take()) {
    if (ctx_ == nullptr) {
        ctx_ = ZSTD_createDCtx();
        if (ctx_ != nullptr) new_context_size.store(ZSTD_sizeof_DCtx(ctx_), std::memory_order_relaxed);
    }
}

DecoderContext::~DecoderContext() {
    if (ctx_ == nullptr) return;
    bool keep = keep_ && !ZSTD_isError(ZSTD_DCtx_reset(ctx_, ZSTD_reset_session_and_parameters));
    // Stream buffers sized by this call's frames set where later blocks land
    // and how much room each gets, and so which check of a damaged block
    // fails first, or whether one does; a new context has none. Frames
    // decoded in one pass (their size declared and room made for it) leave
    // none.
    keep = keep && ZSTD_sizeof_DCtx(ctx_) == new_context_size.load(std::memory_order_relaxed);
    keep = keep && (!loaded_dictionary_ || forget_dictionary(ctx_));
    if (!keep || !kept.keep(ctx_)) ZSTD_freeDCtx(ctx_);
}

void free_kept_contexts() {
    while (ZSTD_DCtx* ctx = kept.take()) ZSTD_freeDCtx(ctx);
}

}  // namespace quenda::compression

#include "compression/zstd.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <memory>

namespace quenda::compression {
namespace {

struct DctxFree {
    void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
};

IoError library_error(size_t code) { return IoError::fixed(IoErrorKind::Other, ZSTD_getErrorName(code)); }

// Initial output room: the frame's declared size is untrusted, so it only
// sizes the first reservation up to a bound.
size_t initial_capacity(std::span<const uint8_t> data) {
    constexpr size_t kMaxInitial = size_t{8} << 20;
    unsigned long long declared = ZSTD_getFrameContentSize(data.data(), data.size());
    if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR)
        return std::min(kMaxInitial, std::max<size_t>(ZSTD_DStreamOutSize(), data.size() * 4));
    return static_cast<size_t>(std::min<unsigned long long>(declared, kMaxInitial));
}

using Context = std::unique_ptr<ZSTD_DCtx, DctxFree>;

// One context per thread, reused: making one costs an allocation of about
// 100 KiB and its page faults on every block. It is reset before each use,
// so nothing of an earlier block or dictionary carries over.
Context& thread_context() {
    thread_local Context context;
    if (!context) context.reset(ZSTD_createDCtx());
    return context;
}

// A context grown past this by a frame with a large window is not kept.
constexpr size_t kMaxKeptContext = size_t{4} << 20;

struct ReleaseIfLarge {
    Context& context;
    ~ReleaseIfLarge() {
        if (context && ZSTD_sizeof_DCtx(context.get()) > kMaxKeptContext) context.reset();
    }
};

IoResult<Bytes> decode(std::span<const uint8_t> data, const std::span<const uint8_t>* dictionary) {
    Context& ctx = thread_context();
    if (!ctx) return err(library_error(static_cast<size_t>(-ZSTD_error_memory_allocation)));
    ReleaseIfLarge release{ctx};
    size_t rc = ZSTD_DCtx_reset(ctx.get(), ZSTD_reset_session_and_parameters);
    if (ZSTD_isError(rc)) return err(library_error(rc));
    if (dictionary != nullptr) {
        // A loaded dictionary stays for every frame the context decodes.
        rc = ZSTD_DCtx_loadDictionary(ctx.get(), dictionary->data(), dictionary->size());
        if (ZSTD_isError(rc)) return err(library_error(rc));
    }

    Bytes out;
    out.resize(std::max<size_t>(initial_capacity(data), 64));
    size_t produced = 0;
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    bool frame_complete = false;
    bool output_full = false;
    while (in.pos < in.size || output_full) {
        if (produced == out.size()) out.resize(out.size() * 2);
        ZSTD_outBuffer ob{out.data() + produced, out.size() - produced, 0};
        size_t ret = ZSTD_decompressStream(ctx.get(), &ob, &in);
        if (ZSTD_isError(ret)) return err(library_error(ret));
        produced += ob.pos;
        // A return of 0 ends a frame; the context then starts the next frame
        // from the remaining input by itself.
        frame_complete = ret == 0;
        output_full = ob.pos == ob.size && !frame_complete;
    }
    if (!frame_complete) {
        return err(IoError::fixed(dictionary != nullptr ? IoErrorKind::UnexpectedEof : IoErrorKind::Other,
                                  "incomplete frame"));
    }
    out.resize(produced);
    out.shrink_to_fit();
    return out;
}

}  // namespace

IoResult<Bytes> decompress(std::span<const uint8_t> data) { return decode(data, nullptr); }

IoResult<Bytes> decompress_with_dict(std::span<const uint8_t> data, std::span<const uint8_t> dictionary) {
    return decode(data, &dictionary);
}

}  // namespace quenda::compression

#include "compression/zstd.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>

#include "compression/decoder_context.h"
#include "directories/byte_reader.h"

namespace quenda::compression {
namespace {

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

// True when `rest` starts a frame of the current format. An older format's
// frame goes to a decoder of its own, kept in the context beyond the reach of
// a reset, and a skippable frame takes another path too.
bool starts_current_frame(std::span<const uint8_t> rest) {
    ByteReader reader(rest);
    IoResult<uint32_t> magic = reader.read_u32();
    return magic && *magic == ZSTD_MAGICNUMBER;
}

IoResult<Bytes> decode_with(DecoderContext& context, std::span<const uint8_t> data,
                            const std::span<const uint8_t>* dictionary) {
    ZSTD_DCtx* ctx = context.get();
    if (dictionary != nullptr) {
        // A loaded dictionary stays for every frame the context decodes.
        context.loads_dictionary();
        size_t rc = ZSTD_DCtx_loadDictionary(ctx, dictionary->data(), dictionary->size());
        if (ZSTD_isError(rc)) return err(library_error(rc));
    }

    Bytes out;
    out.resize(std::max<size_t>(initial_capacity(data), 64));
    size_t produced = 0;
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    bool frame_complete = false;
    bool output_full = false;
    if (!starts_current_frame(data)) context.discard();
    while (in.pos < in.size || output_full) {
        if (produced == out.size()) out.resize(out.size() * 2);
        ZSTD_outBuffer ob{out.data() + produced, out.size() - produced, 0};
        size_t ret = ZSTD_decompressStream(ctx, &ob, &in);
        if (ZSTD_isError(ret)) return err(library_error(ret));
        produced += ob.pos;
        // A return of 0 ends a frame; the context then starts the next frame
        // from the remaining input by itself.
        frame_complete = ret == 0;
        if (frame_complete && in.pos < in.size && !starts_current_frame(data.subspan(in.pos))) context.discard();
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

IoResult<Bytes> decode(std::span<const uint8_t> data, const std::span<const uint8_t>* dictionary) {
    DecoderContext context;
    if (context.get() == nullptr) return err(library_error(static_cast<size_t>(-ZSTD_error_memory_allocation)));
    IoResult<Bytes> result = decode_with(context, data, dictionary);
    // A failed call may stop anywhere inside a frame; its context is not kept.
    if (!result) context.discard();
    return result;
}

}  // namespace

IoResult<Bytes> decompress(std::span<const uint8_t> data) { return decode(data, nullptr); }

IoResult<Bytes> decompress_with_dict(std::span<const uint8_t> data, std::span<const uint8_t> dictionary) {
    return decode(data, &dictionary);
}

}  // namespace quenda::compression

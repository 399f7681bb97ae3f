// The decoder contexts kept between decompressions: making one costs far
// more than decoding a small block (an allocation of about 100 KiB, its page
// faults, and the library's CPU probe, which traps on some virtual machines).
// A call borrows one and gives it back as a new one is, or drops it, so every
// call answers as on a context made for it alone.
#pragma once

#include <zstd.h>

#include <cstddef>

namespace quenda::compression {

class DecoderContext {
public:
    // Takes a kept context, or makes one when none is kept.
    DecoderContext();
    // Gives it back in the state of a new context, or drops it.
    ~DecoderContext();
    DecoderContext(const DecoderContext&) = delete;
    DecoderContext& operator=(const DecoderContext&) = delete;

    // Null when no context could be made.
    ZSTD_DCtx* get() const { return ctx_; }

    // The call loads a dictionary: the context then remembers where the
    // dictionary lay, which steers the next call's choice of decoder.
    void loads_dictionary() { loaded_dictionary_ = true; }
    // The call left what giving back cannot undo: the context is dropped.
    void discard() { keep_ = false; }

private:
    ZSTD_DCtx* ctx_;
    bool loaded_dictionary_ = false;
    bool keep_ = true;
};

// Frees the contexts kept: the next calls make new ones, whose answers the
// tests hold every other call to.
void free_kept_contexts();

}  // namespace quenda::compression

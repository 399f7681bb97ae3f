// The decoder context each thread keeps between decompressions: making one
// costs far more than decoding a small block (an allocation of about 100 KiB,
// its page faults, and the library's CPU probe, which traps on some virtual
// machines). A call borrows it and gives it back as a new one is, or drops it,
// so every call answers as on a context made for it alone.
#pragma once

#include <zstd.h>

#include <cstddef>

namespace quenda::compression {

class ThreadContext {
public:
    // Takes the thread's context, making one when it has none.
    ThreadContext();
    // Gives it back in the state of a new context, or drops it.
    ~ThreadContext();
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;

    // Null when no context could be made.
    ZSTD_DCtx* get() const { return ctx_; }

    // The call loads a dictionary: the context then remembers where the
    // dictionary lay, which steers the next call's choice of decoder.
    void loads_dictionary() { loaded_dictionary_ = true; }
    // The call left what giving back cannot undo: the context is dropped.
    void discard() { keep_ = false; }

private:
    ZSTD_DCtx* ctx_;
    size_t new_size_;
    bool loaded_dictionary_ = false;
    bool keep_ = true;
};

}  // namespace quenda::compression

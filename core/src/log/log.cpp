#include "log/log.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

#include "locks/mutex.h"
#include "locks/thread_annotations.h"

namespace quenda::log {
namespace {

// The sink is swapped under the lock; writers copy the handle out first, so
// a sink removed during a write stays alive until that write ends.
struct SinkSlot {
    Mutex mutex;
    std::shared_ptr<Sink> sink GUARDED_BY(mutex);
};

SinkSlot& sink_slot() {
    static SinkSlot slot;
    return slot;
}

}  // namespace

void set_sink(std::shared_ptr<Sink> sink, Level max_level) {
    SinkSlot& slot = sink_slot();
    MutexLock lock(slot.mutex);
    uint8_t level = sink ? static_cast<uint8_t>(max_level) : 0;
    slot.sink = std::move(sink);
    detail::max_level.store(level, std::memory_order_relaxed);
}

void write(Level level, std::string_view target, const char* format, ...) {
    std::shared_ptr<Sink> sink;
    {
        // Sink and level change together under the lock; check them together.
        SinkSlot& slot = sink_slot();
        MutexLock lock(slot.mutex);
        if (enabled(level)) sink = slot.sink;
    }
    if (!sink) return;

    char small[256];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        va_end(again);
        sink->write(level, target, std::string_view(small, static_cast<size_t>(n)));
        return;
    }
    std::string large(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(large.data(), large.size(), format, again);
    va_end(again);
    large.resize(static_cast<size_t>(n));
    sink->write(level, target, large);
}

}  // namespace quenda::log

#include "log/log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace quenda::log {
namespace {

// The sink is swapped under this lock; writers copy the handle out first, so
// a sink removed during a write stays alive until that write ends.
std::mutex& sink_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<Sink>& sink_slot() {
    static std::shared_ptr<Sink> sink;
    return sink;
}

}  // namespace

void set_sink(std::shared_ptr<Sink> sink, Level max_level) {
    std::lock_guard lock(sink_mutex());
    uint8_t level = sink ? static_cast<uint8_t>(max_level) : 0;
    sink_slot() = std::move(sink);
    detail::max_level.store(level, std::memory_order_relaxed);
}

void write(Level level, std::string_view target, const char* format, ...) {
    std::shared_ptr<Sink> sink;
    {
        // Sink and level change together under the lock; check them together.
        std::lock_guard lock(sink_mutex());
        if (enabled(level)) sink = sink_slot();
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

// A small logging facade. Nothing is printed unless the host installs a sink;
// with no sink a log statement costs one relaxed atomic load and a branch, and
// its arguments are neither evaluated nor formatted.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

namespace quenda::log {

// Most severe first; a sink installed at a level takes that level and all
// more severe ones.
enum class Level : uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

class Sink {
public:
    virtual ~Sink() = default;
    // Called from any thread, once per record that passes the level filter.
    virtual void write(Level level, std::string_view target, std::string_view message) = 0;
};

// Installs `sink` for the whole process, replacing any previous one; a null
// sink removes it and silences every log statement.
void set_sink(std::shared_ptr<Sink> sink, Level max_level = Level::Trace);

namespace detail {
// The least severe level the installed sink takes; 0 when there is no sink.
inline std::atomic<uint8_t> max_level{0};
}  // namespace detail

// Whether a record of `level` would reach a sink.
inline bool enabled(Level level) noexcept {
    return static_cast<uint8_t>(level) <= detail::max_level.load(std::memory_order_relaxed);
}

// Formats printf-style and hands the record to the sink installed at that
// moment, if any. Callers go through QUENDA_LOG so the check comes first.
void write(Level level, std::string_view target, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace quenda::log

// QUENDA_LOG(level, "target", "printf format", args...): the arguments are
// evaluated only when a sink takes the level.
#define QUENDA_LOG(level, target, ...)                                                       \
    do {                                                                                     \
        if (::quenda::log::enabled(level)) ::quenda::log::write(level, target, __VA_ARGS__); \
    } while (0)

#define QUENDA_DEBUG(target, ...) QUENDA_LOG(::quenda::log::Level::Debug, target, __VA_ARGS__)

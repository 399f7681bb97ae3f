// Preloaded into a test's child interpreter, it makes thread starts fail as
// they do in a process whose thread limit is reached: pthread_create succeeds
// as many times as QUENDA_THREAD_STARTS says (every time when unset), then
// returns EAGAIN, after QUENDA_THREAD_START_DELAY_MS milliseconds when set.
// quenda_allow_thread_starts(n), called through ctypes, lets the next n starts
// succeed (every one for a negative n); quenda_thread_start_attempts() counts
// the calls so far.
#include <dlfcn.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

constexpr long kUnlimited = -1;
constexpr long kUnread = -2;

std::atomic<long> attempts{0};
// Attempts with a lower number succeed; kUnlimited: all of them.
std::atomic<long> limit{kUnread};

long from_env(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    return std::strtol(text, nullptr, 10);
}

long current_limit() {
    long cap = limit.load();
    if (cap == kUnread) {
        (void)limit.compare_exchange_strong(cap, from_env("QUENDA_THREAD_STARTS", kUnlimited));
        cap = limit.load();
    }
    return cap;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                                          void* (*start)(void*), void* arg) {
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    const long attempt = attempts.fetch_add(1);
    const long cap = current_limit();
    if (cap < 0 || attempt < cap) return real(thread, attr, start, arg);
    if (const long ms = from_env("QUENDA_THREAD_START_DELAY_MS", 0); ms > 0) {
        const timespec pause{ms / 1000, (ms % 1000) * 1000000};
        nanosleep(&pause, nullptr);
    }
    return EAGAIN;
}

__attribute__((visibility("default"))) void quenda_allow_thread_starts(long count) {
    (void)current_limit();
    limit.store(count < 0 ? kUnlimited : attempts.load() + count);
}

__attribute__((visibility("default"))) long quenda_thread_start_attempts() { return attempts.load(); }

}  // extern "C"

// Mutex, MutexLock and CondVar: std::mutex, std::lock_guard and
// std::condition_variable; SharedMutex, ReaderLock and WriterLock:
// std::shared_mutex, std::shared_lock and std::unique_lock. With the
// thread-safety attributes the standard library's own lack, so that a clang
// build checks every field declared GUARDED_BY one of them
// (thread_annotations.h). They cost nothing over the standard types.
#pragma once

#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "locks/thread_annotations.h"

namespace quenda {

class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

    // Tries for a short while before sleeping on the mutex: for a holder
    // that keeps it a fraction of a microsecond, where a thread that sleeps
    // on it costs a wake-up.
    void lock_soon() ACQUIRE() {
        for (int i = 0; i < 64; ++i) {
            if (mutex_.try_lock()) return;
            __builtin_ia32_pause();
        }
        mutex_.lock();
    }

private:
    friend class CondVar;
    std::mutex mutex_;
};

// Holds a mutex for its lifetime.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    // Takes it with Mutex::lock_soon.
    struct Soon {};
    MutexLock(Mutex& mutex, Soon) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock_soon(); }
    ~MutexLock() RELEASE() { mutex_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& mutex_;
};

class CondVar {
public:
    // Sleeps, with `mutex` given up meanwhile, until notified (or woken
    // without cause: callers wait in a loop over their condition).
    void wait(Mutex& mutex) REQUIRES(mutex) {
        std::unique_lock<std::mutex> held(mutex.mutex_, std::adopt_lock);
        cv_.wait(held);
        (void)held.release();  // still held: the caller's to give back
    }
    void notify_one() noexcept { cv_.notify_one(); }
    void notify_all() noexcept { cv_.notify_all(); }

private:
    std::condition_variable cv_;
};

// A reader-writer lock: held by any number of readers at once, or by one
// writer alone.
class CAPABILITY("mutex") SharedMutex {
public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    void lock_shared() ACQUIRE_SHARED() { mutex_.lock_shared(); }
    void unlock_shared() RELEASE_SHARED() { mutex_.unlock_shared(); }

private:
    std::shared_mutex mutex_;
};

// Holds a reader-writer lock shared for its lifetime.
class SCOPED_CAPABILITY ReaderLock {
public:
    explicit ReaderLock(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : mutex_(mutex) { mutex_.lock_shared(); }
    ~ReaderLock() RELEASE() { mutex_.unlock_shared(); }
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;

private:
    SharedMutex& mutex_;
};

// Holds a reader-writer lock exclusively for its lifetime.
class SCOPED_CAPABILITY WriterLock {
public:
    explicit WriterLock(SharedMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~WriterLock() RELEASE() { mutex_.unlock(); }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

private:
    SharedMutex& mutex_;
};

}  // namespace quenda

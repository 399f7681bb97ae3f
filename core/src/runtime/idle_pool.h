// IdlePool: a fixed number of threads that start at once and wait until the
// pool is dropped. The runtime's workers and the index's worker pool are such
// pools: they exist, sized from the CPU count, and are given no work.
//
// A thread start costs tens of microseconds, more on a virtual machine, so a
// pool can be started in the background (start) and its outcome taken later
// (join): the calling thread starts the first thread only, which starts the
// others. Threads of a pool that stopped park, asleep, and are handed to the
// next pool made, which starts only the threads it cannot take from there.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error/result.h"
#include "locks/mutex.h"
#include "locks/thread_annotations.h"

namespace quenda::runtime {

class IdlePool {
public:
    // Starts exactly `threads` threads and waits until they are started; a
    // thread that cannot be started fails the whole pool with the platform's
    // text (threads already started stop).
    static Result<std::unique_ptr<IdlePool>, std::string> create(size_t threads);

    // Starts `threads` threads in the background; join() gives the outcome.
    // `then`, when given, runs once the threads are started, on the thread
    // that started them (or on this one when every thread was parked), and
    // before join() returns.
    static std::unique_ptr<IdlePool> start(size_t threads, std::function<void()> then = nullptr);

    // Waits until every start was tried: nothing when all threads started,
    // else the text of the first start that failed. The pool is not usable
    // then; dropping it stops the threads that did start.
    Result<void, std::string> join();

    // Releases the threads: they park, asleep (or end when enough are
    // parked). Nothing waits for them: they hold nothing but their own
    // wake-up state. Threads still starting others finish that first. In a
    // forked child the pool is left alone (see the definition).
    ~IdlePool();
    IdlePool(const IdlePool&) = delete;
    IdlePool& operator=(const IdlePool&) = delete;

    // The threads asked for; all of them exist once join() succeeded.
    size_t size() const noexcept { return size_; }

private:
    struct Seat;
    struct Lot;
    // Shared by the pool and its threads, which may outlive it.
    struct State {
        Mutex mutex;
        CondVar settled;  // unsettled reached 0
        bool stopping GUARDED_BY(mutex) = false;
        // Threads whose start is neither failed nor done starting others;
        // join() returns once it is 0, and only falls after that.
        size_t unsettled GUARDED_BY(mutex) = 0;
        // The text of the first start that failed (static: told without allocating).
        const char* failure GUARDED_BY(mutex) = nullptr;
        std::vector<std::shared_ptr<Seat>> seats GUARDED_BY(mutex);  // the pool's threads
    };

    IdlePool() = default;
    void stop();
    // Starts a thread of the pool (see the definition); false when it could
    // not be started.
    static bool start_thread(const std::shared_ptr<State>& state, Lot* lot, size_t rest, std::function<void()> then);

    std::shared_ptr<State> state_ = std::make_shared<State>();
    size_t size_ = 0;
    uint64_t fork_generation_ = 0;
};

}  // namespace quenda::runtime

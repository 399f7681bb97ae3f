#include "runtime/idle_pool.h"

#include <new>
#include <utility>
#include <vector>

#include "runtime/fork_generation.h"
#include "runtime/thread.h"

namespace quenda::runtime {
namespace {

// Threads kept parked at most; more end.
constexpr size_t kMaxParked = 64;

}  // namespace

// One idle thread: it sleeps here, whichever pool it belongs to, until it is
// told to end. Handing it from pool to pool is bookkeeping, no wake-up.
struct IdlePool::Seat {
    Mutex mutex;
    CondVar wake;
    bool leave GUARDED_BY(mutex) = false;

    void end() {
        {
            MutexLock lock(mutex);
            leave = true;
        }
        wake.notify_one();
    }

    // Sleeps until told to end.
    void sit() {
        MutexLock lock(mutex);
        while (!leave) wake.wait(mutex);
    }
};

// Threads of stopped pools wait here for the next pool rather than end: a
// thread start costs tens of microseconds, more on a virtual machine, and a
// process that opens an index again would pay it for every thread.
struct IdlePool::Lot {
    Mutex mutex;
    std::vector<std::shared_ptr<Seat>> parked GUARDED_BY(mutex);  // room for kMaxParked
    uint64_t generation = 0;                                      // set before the lot is shared
    // Held by a thread while it starts a pool's threads: one pool at a time,
    // as starts made side by side contend in the kernel, and for the memory
    // map of the process with every thread that faults a page meanwhile.
    Mutex starting;

    // The lot of this process. A lot inherited through fork() lists threads
    // that do not exist here, and its mutexes may have been copied held: it
    // is left alone, leaked, and the child starts an empty one.
    static Lot& get() {
        static std::atomic<Lot*> lot{nullptr};
        const uint64_t generation = runtime::fork_generation();
        Lot* current = lot.load(std::memory_order_acquire);
        while (current == nullptr || current->generation != generation) {
            // No lock: one could have been copied held by fork().
            auto* fresh = new Lot();
            fresh->generation = generation;
            if (lot.compare_exchange_strong(current, fresh, std::memory_order_acq_rel)) return *fresh;
            delete fresh;  // another thread put its lot in first; `current` is now that one
        }
        return *current;
    }

    Lot() { parked.reserve(kMaxParked); }

    // Takes back a seat of a stopped pool; beyond the bound, its thread ends.
    // Allocates nothing: it runs on the pool's threads too.
    void park(std::shared_ptr<Seat> seat) {
        {
            MutexLock lock(mutex);
            if (parked.size() < kMaxParked) {
                parked.push_back(std::move(seat));
                return;
            }
        }
        seat->end();
    }
};

// Starts one thread of `state`'s pool. The first one started by a pool (with
// `rest` > 0 or a `then`) starts the other `rest` one after another, then
// runs `then`, then settles: starts made one after another from one thread
// finish sooner than starts spread over several, which contend in the kernel.
// A thread of the pool allocates nothing once it runs, but for the starts it
// makes: the room for its seat, in the pool or in the lot, was made before.
// So no failed allocation can end it, and with it the process.
bool IdlePool::start_thread(const std::shared_ptr<State>& state, Lot* lot, size_t rest, std::function<void()> then) {
    const char* failure = "std::bad_alloc";
    try {
        auto seat = std::make_shared<Seat>();
        auto thread = Thread::start(
            [state, lot, rest, seat, then = std::move(then)] {
                if (rest > 0 || then) {
                    MutexLock starting(lot->starting);
                    for (size_t started = 0; started < rest; ++started) {
                        if (!start_thread(state, lot, 0, nullptr)) {
                            // The pool fails; the threads not tried are settled with it.
                            MutexLock lock(state->mutex);
                            state->unsettled -= rest - started - 1;
                            break;
                        }
                    }
                    if (then) then();
                }
                bool stopped;
                {
                    MutexLock lock(state->mutex);
                    if (--state->unsettled == 0) state->settled.notify_all();
                    // A pool that stopped while this thread started has no seat
                    // for it: it parks.
                    stopped = state->stopping;
                    if (!stopped) state->seats.push_back(seat);  // within the room made
                }
                if (stopped) lot->park(seat);
                seat->sit();
            },
            kIdleThreadStack);
        if (thread) {
            thread->detach();
            return true;
        }
        failure = thread.error();
    } catch (const std::bad_alloc&) {  // the seat, or the body's holder
    }
    MutexLock lock(state->mutex);
    if (state->failure == nullptr) state->failure = failure;
    state->unsettled -= 1 + rest;
    if (state->unsettled == 0) state->settled.notify_all();
    return false;
}

std::unique_ptr<IdlePool> IdlePool::start(size_t threads, std::function<void()> then) {
    std::unique_ptr<IdlePool> pool(new IdlePool());
    pool->fork_generation_ = fork_generation();
    pool->size_ = threads;
    Lot& lot = Lot::get();
    // Parked threads first; the rest are started.
    // Room for every seat of the pool: its threads add theirs without allocating.
    std::vector<std::shared_ptr<Seat>> taken;
    taken.reserve(threads);
    {
        MutexLock lock(lot.mutex);
        while (taken.size() < threads && !lot.parked.empty()) {
            taken.push_back(std::move(lot.parked.back()));
            lot.parked.pop_back();
        }
    }
    const size_t started = threads - taken.size();
    {
        // No thread of the pool runs yet; the lock is for the rules' sake.
        MutexLock lock(pool->state_->mutex);
        pool->state_->seats = std::move(taken);  // with its room
        pool->state_->unsettled = started;
    }
    if (started > 0) {
        start_thread(pool->state_, &lot, started - 1, std::move(then));
    } else if (then) {
        then();  // no thread to start it from
    }
    return pool;
}

Result<void, std::string> IdlePool::join() {
    MutexLock lock(state_->mutex);
    while (state_->unsettled != 0) state_->settled.wait(state_->mutex);
    if (state_->failure != nullptr) return err(std::string("failed to spawn worker thread: ") + state_->failure);
    return {};
}

Result<std::unique_ptr<IdlePool>, std::string> IdlePool::create(size_t threads) {
    auto pool = start(threads);
    QUENDA_TRY(pool->join());  // dropping the pool releases the threads that started
    return pool;
}

IdlePool::~IdlePool() {
    // In a forked child (an index opened before fork() and dropped after it)
    // the threads do not exist: their mutexes may have been copied held, and
    // signalling their condition variables can wait for ever for the waiters
    // glibc recorded. Nothing is touched; the state stays alive, leaked,
    // through the copies the threads held when the process was forked.
    if (fork_generation_ != fork_generation()) return;
    stop();
}

void IdlePool::stop() {
    std::vector<std::shared_ptr<Seat>> seats;
    {
        MutexLock lock(state_->mutex);
        state_->stopping = true;
        seats.swap(state_->seats);
    }
    Lot& lot = Lot::get();
    for (auto& seat : seats) lot.park(std::move(seat));
}

}  // namespace quenda::runtime

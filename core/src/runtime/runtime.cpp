#include "runtime/runtime.h"

#include <chrono>
#include <system_error>

#include "runtime/cpu_count.h"

namespace quenda::runtime {
namespace {
thread_local Runtime* current_runtime = nullptr;
}

Runtime::Settings Runtime::default_settings() {
    return Settings{available_cpus(), 512};
}

Result<std::unique_ptr<Runtime>, std::string> Runtime::create(Settings settings) {
    std::unique_ptr<Runtime> rt(new Runtime());
    QUENDA_TRY_ASSIGN(rt->workers_, IdlePool::create(settings.worker_threads));
    rt->max_blocking_ = settings.max_blocking_threads == 0 ? 1 : settings.max_blocking_threads;
    return rt;
}

Runtime::~Runtime() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : blocking_) t.join();
}

size_t Runtime::blocking_threads() const {
    std::lock_guard lock(mutex_);
    return blocking_.size();
}

namespace {

// A file read on a warm page cache takes microseconds, about what a sleep and
// wake-up through a condition variable costs. Both sides therefore spin for a
// short while before they park: the caller for its task to finish, a
// blocking thread for the next task.
constexpr auto kCallerSpin = std::chrono::microseconds(50);
constexpr auto kWorkerSpin = std::chrono::microseconds(100);

template <class Ready>
bool spin_until(Ready ready, std::chrono::microseconds budget) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    for (unsigned i = 0;; ++i) {
        if (ready()) return true;
        if ((i & 63) == 63 && std::chrono::steady_clock::now() >= deadline) return false;
        __builtin_ia32_pause();
    }
}

}  // namespace

bool Runtime::submit_and_wait(Task& task) {
    bool wake_one = false;
    {
        std::unique_lock lock(mutex_);
        if (stopping_) return false;
        if (idle_ == 0 && blocking_.size() < max_blocking_) {
            try {
                blocking_.emplace_back([this] { blocking_loop(); });
            } catch (const std::system_error&) {
                // Queue anyway when some thread exists to serve it.
                if (blocking_.empty()) return false;
            }
        }
        queue_.push_back(&task);
        queued_.store(queue_.size(), std::memory_order_release);
        // A spinning thread takes the task by itself; only a sleeper needs waking.
        wake_one = sleeping_ > 0;
    }
    if (wake_one) wake_.notify_one();

    // The task lives on this stack frame. Its runner sets `done` under the
    // lock as its last touch of it, then signals through the runtime's own
    // condition variable, so returning once `done` is seen is safe.
    if (spin_until([&task] { return task.done.load(std::memory_order_acquire); }, kCallerSpin)) return true;
    std::unique_lock lock(mutex_);
    ++waiters_;
    finished_.wait(lock, [&task] { return task.done.load(std::memory_order_relaxed); });
    --waiters_;
    return true;
}

void Runtime::blocking_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        if (queue_.empty() && !stopping_) {
            lock.unlock();
            spin_until([this] { return queued_.load(std::memory_order_acquire) > 0; }, kWorkerSpin);
            lock.lock();
            if (queue_.empty() && !stopping_) {
                ++sleeping_;
                wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                --sleeping_;
            }
        }
        --idle_;
        if (queue_.empty()) return;  // stopping with nothing left to run
        Task* task = queue_.front();
        queue_.pop_front();
        queued_.store(queue_.size(), std::memory_order_release);
        lock.unlock();
        task->call(task->ctx);
        lock.lock();
        task->done.store(true, std::memory_order_release);
        if (waiters_ > 0) finished_.notify_all();
    }
}

Runtime* current() noexcept { return current_runtime; }

EnterGuard::EnterGuard(Runtime& rt) noexcept : previous_(current_runtime) { current_runtime = &rt; }

EnterGuard::~EnterGuard() { current_runtime = previous_; }

}  // namespace quenda::runtime

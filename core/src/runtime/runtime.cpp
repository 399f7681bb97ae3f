#include "runtime/runtime.h"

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

bool Runtime::submit_and_wait(Task& task) {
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
    }
    wake_.notify_one();
    // The task lives on this stack frame: its runner only touches it under the
    // lock, and signals through the runtime's own condition variable.
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&task] { return task.done; });
    return true;
}

void Runtime::blocking_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) return;  // stopping with nothing left to run
        Task* task = queue_.front();
        queue_.pop_front();
        lock.unlock();
        task->call(task->ctx);
        lock.lock();
        task->done = true;
        finished_.notify_all();
    }
}

Runtime* current() noexcept { return current_runtime; }

EnterGuard::EnterGuard(Runtime& rt) noexcept : previous_(current_runtime) { current_runtime = &rt; }

EnterGuard::~EnterGuard() { current_runtime = previous_; }

}  // namespace quenda::runtime

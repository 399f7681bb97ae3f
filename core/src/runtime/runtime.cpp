#include "runtime/runtime.h"

#include <algorithm>

#include "runtime/cpu_count.h"
#include "runtime/fork_generation.h"

namespace quenda::runtime {
namespace {
thread_local Runtime* current_runtime = nullptr;
}

namespace {
// Blocking threads started ahead for calls handed over together: as many as
// the pool keeps spinning through a burst.
constexpr size_t kMaxPrestartedBlockingThreads = 2;
}  // namespace

Runtime::Settings Runtime::default_settings() {
    const size_t cpus = available_cpus();
    return Settings{cpus, 512, std::min(cpus, kMaxPrestartedBlockingThreads), cpus};
}

std::unique_ptr<Runtime> Runtime::start(Settings settings) {
    std::unique_ptr<Runtime> rt(new Runtime());
    rt->fork_generation_ = fork_generation();
    rt->cpus_ = settings.cpus != 0 ? settings.cpus : available_cpus();
    // Spinning can only pay with a second CPU; the pool finds out either way.
    rt->blocking_ = std::make_unique<BlockingPool>(settings.max_blocking_threads, rt->cpus_ > 1,
                                                   std::move(settings.start_blocking_thread));
    // The thread that starts the workers then starts the blocking threads
    // to have: this thread starts one thread in all.
    rt->workers_ = IdlePool::start(
        settings.worker_threads,
        [pool = rt->blocking_.get(), count = settings.prestarted_blocking_threads] { pool->prestart(count); });
    return rt;
}

Result<std::unique_ptr<Runtime>, std::string> Runtime::create(Settings settings) {
    auto rt = start(settings);
    QUENDA_TRY(rt->join_workers());
    return rt;
}

Runtime::~Runtime() {
    if (made_in_this_process()) {
        // The workers' starter may still be starting blocking threads.
        (void)workers_->join();
        return;
    }
    // Inherited through fork(): the threads stayed in the parent, and the
    // pools' mutexes and condition variables may be held or waited on by
    // them. Joining would wait forever, destroying a joinable std::thread
    // terminates, and glibc's condition variables wait in signal and destroy
    // for waiters they have recorded. So both pools are leaked, untouched.
    (void)blocking_.release();
    (void)workers_.release();
}

bool Runtime::made_in_this_process() const noexcept { return fork_generation_ == fork_generation(); }

Runtime* current() noexcept { return current_runtime; }

EnterGuard::EnterGuard(Runtime& rt) noexcept : previous_(current_runtime) { current_runtime = &rt; }

EnterGuard::~EnterGuard() { current_runtime = previous_; }

}  // namespace quenda::runtime

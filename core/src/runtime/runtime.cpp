#include "runtime/runtime.h"

#include "runtime/cpu_count.h"
#include "runtime/fork_generation.h"

namespace quenda::runtime {
namespace {
thread_local Runtime* current_runtime = nullptr;
}

Runtime::Settings Runtime::default_settings() {
    return Settings{available_cpus(), 512};
}

Result<std::unique_ptr<Runtime>, std::string> Runtime::create(Settings settings) {
    std::unique_ptr<Runtime> rt(new Runtime());
    rt->fork_generation_ = fork_generation();
    QUENDA_TRY_ASSIGN(rt->workers_, IdlePool::create(settings.worker_threads));
    // Spinning can only pay with a second CPU; the pool finds out either way.
    rt->blocking_ = std::make_unique<BlockingPool>(settings.max_blocking_threads, available_cpus() > 1);
    return rt;
}

Runtime::~Runtime() {
    if (!made_in_this_process()) {
        // Inherited through fork(): the threads stayed in the parent, and the
        // pools' mutexes and condition variables may be held or waited on by
        // them. Joining would wait forever, destroying a joinable std::thread
        // terminates, and glibc's condition variables wait in signal and
        // destroy for waiters they have recorded. So both pools are leaked,
        // untouched.
        (void)blocking_.release();
        (void)workers_.release();
    }
}

bool Runtime::made_in_this_process() const noexcept { return fork_generation_ == fork_generation(); }

Runtime* current() noexcept { return current_runtime; }

EnterGuard::EnterGuard(Runtime& rt) noexcept : previous_(current_runtime) { current_runtime = &rt; }

EnterGuard::~EnterGuard() { current_runtime = previous_; }

}  // namespace quenda::runtime

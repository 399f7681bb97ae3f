#include "engine_runtime.h"

#include <atomic>
#include <string>
#include <utility>

#include "errors.h"
#include "locks/mutex.h"

namespace quenda::python {

namespace {

// Never freed: the runtime lives until the process ends. A runtime made
// before fork() is not usable in the child (its threads stayed in the
// parent), so the child makes its own and leaves the old one untouched.
std::atomic<runtime::Runtime*> instance{nullptr};
// The runtime whose workers are still to be confirmed; written under `creation`.
std::atomic<runtime::Runtime*> unconfirmed{nullptr};
// Taken only with the interpreter lock held, as is every fork() Python
// makes, so no fork happens while it is held.
Mutex creation;

}  // namespace

runtime::Runtime* get_runtime() {
    runtime::Runtime* rt = instance.load(std::memory_order_acquire);
    if (rt != nullptr && rt->made_in_this_process()) return rt;
    MutexLock lock(creation);
    rt = instance.load(std::memory_order_relaxed);
    if (rt != nullptr && rt->made_in_this_process()) return rt;
    rt = runtime::Runtime::start(runtime::Runtime::default_settings()).release();
    unconfirmed.store(rt, std::memory_order_relaxed);
    instance.store(rt, std::memory_order_release);
    return rt;
}

bool confirm_runtime(runtime::Runtime* rt) {
    if (unconfirmed.load(std::memory_order_relaxed) != rt) return true;  // every call after the first
    std::string failure;
    {
        MutexLock lock(creation);
        if (unconfirmed.load(std::memory_order_relaxed) != rt) return true;
        unconfirmed.store(nullptr, std::memory_order_relaxed);
        auto started = rt->join_workers();
        if (started) return true;
        instance.store(nullptr, std::memory_order_release);
        failure = std::move(started).error();
    }
    // Its operation is over: nothing runs on it any more.
    delete rt;
    PyErr_Clear();
    std::string message = "Failed to create async runtime: " + failure;
    raise_fault(message.c_str());
    return false;
}

}  // namespace quenda::python

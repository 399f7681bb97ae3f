#include "engine_runtime.h"

#include <atomic>
#include <mutex>
#include <string>

#include "errors.h"

namespace quenda::python {

runtime::Runtime* get_runtime() {
    // Never freed: the runtime lives until the process ends. A runtime made
    // before fork() is not usable in the child (its threads stayed in the
    // parent), so the child makes its own and leaves the old one untouched.
    static std::atomic<runtime::Runtime*> instance{nullptr};
    // Taken only with the interpreter lock held, as is every fork() Python
    // makes, so no fork happens while it is held.
    static std::mutex creation;
    runtime::Runtime* rt = instance.load(std::memory_order_acquire);
    if (rt != nullptr && rt->made_in_this_process()) return rt;
    std::lock_guard lock(creation);
    rt = instance.load(std::memory_order_relaxed);
    if (rt != nullptr && rt->made_in_this_process()) return rt;
    auto created = runtime::Runtime::create(runtime::Runtime::default_settings());
    if (!created) {
        std::string message = "Failed to create async runtime: " + created.error();
        raise_fault(message.c_str());
        return nullptr;
    }
    rt = std::move(created).value().release();
    instance.store(rt, std::memory_order_release);
    return rt;
}

}  // namespace quenda::python

#include "engine_runtime.h"

#include <atomic>
#include <mutex>
#include <string>

#include "errors.h"

namespace quenda::python {

runtime::Runtime* get_runtime() {
    static std::atomic<runtime::Runtime*> instance{nullptr};  // deliberately never freed
    static std::mutex creation;
    if (runtime::Runtime* rt = instance.load(std::memory_order_acquire)) return rt;
    std::lock_guard lock(creation);
    if (runtime::Runtime* rt = instance.load(std::memory_order_relaxed)) return rt;
    auto created = runtime::Runtime::create(runtime::Runtime::default_settings());
    if (!created) {
        std::string message = "Failed to create async runtime: " + created.error();
        raise_fault(message.c_str());
        return nullptr;
    }
    runtime::Runtime* rt = std::move(created).value().release();
    instance.store(rt, std::memory_order_release);
    return rt;
}

}  // namespace quenda::python

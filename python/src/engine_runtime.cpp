#include "engine_runtime.h"

#include <mutex>
#include <string>

#include "errors.h"

namespace quenda::python {

runtime::Runtime* get_runtime() {
    static std::mutex mutex;
    static runtime::Runtime* instance = nullptr;  // deliberately never freed
    std::lock_guard lock(mutex);
    if (instance == nullptr) {
        auto created = runtime::Runtime::create(runtime::Runtime::default_settings());
        if (!created) {
            std::string message = "Failed to create async runtime: " + created.error();
            raise_fault(message.c_str());
            return nullptr;
        }
        instance = std::move(created).value().release();
    }
    return instance;
}

}  // namespace quenda::python

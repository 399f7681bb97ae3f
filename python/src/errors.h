// The one place where engine errors and internal faults become Python
// exceptions.
#pragma once

#include <exception>
#include <string_view>

#include "error/error.h"
#include "python_api.h"

namespace quenda::python {

// RuntimeError "{prefix}{error display}"; returns null for the caller to return.
PyObject* raise_engine_error(const char* prefix, const Error& error);

// Raises the fault exception with `message`; returns null. The fault
// exception's class derives directly from BaseException, so handlers for
// Exception do not catch it; it is made once per process.
PyObject* raise_fault(std::string_view message);

// Runs a method body; an escaped C++ exception (an internal fault such as
// memory exhaustion) becomes the fault exception.
template <class F>
PyObject* guarded(F&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        return raise_fault(e.what());
    } catch (...) {
        return raise_fault("unknown internal fault");
    }
}

}  // namespace quenda::python

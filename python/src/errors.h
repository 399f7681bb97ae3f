// The one place where engine errors and internal faults become Python
// exceptions.
#pragma once

#include "error/error.h"
#include "python_api.h"

namespace quenda::python {

// RuntimeError "{prefix}{error display}"; returns null for the caller to return.
PyObject* raise_engine_error(const char* prefix, const Error& error);

// The fault exception: a class derived directly from BaseException, made once
// per process, so handlers for Exception do not catch it.
PyObject* fault_type();

// Raises the fault exception with `message`; returns null.
PyObject* raise_fault(const char* message);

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

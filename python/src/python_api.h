// The CPython headers, under the stable ABI of 3.12 (set by the build).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

namespace quenda::python {

struct DecRef {
    void operator()(PyObject* object) const noexcept { Py_DECREF(object); }
};

// A strong reference released on every way out of its scope. Used where C++
// code that may throw (an allocation) runs while the reference is held, so a
// fault that the method's guard catches leaks nothing.
using OwnedRef = std::unique_ptr<PyObject, DecRef>;

}  // namespace quenda::python

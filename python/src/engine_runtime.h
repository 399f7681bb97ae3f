// get_runtime: the process-wide engine runtime, created on first use by the
// first method that runs an engine operation, then kept until the process
// ends (never shut down). A child forked after that makes its own on first use.
//
// The runtime's workers start in the background: thread starts cost tens of
// microseconds each, and the first operation (an open, say) runs meanwhile.
// Whether they all started is taken when that operation ends; if not, its
// result is dropped and the call fails as a failed creation does, the cell
// left empty for the next call to try again.
#pragma once

#include "python_api.h"
#include "runtime/runtime.h"

namespace quenda::python {

// The runtime, creating it exactly once even under concurrent first calls.
// On failure raises the fault exception ("Failed to create async runtime: ...")
// and returns null; the next call tries again. A runtime just created still
// has to be confirmed (confirm_runtime) after its first operation.
runtime::Runtime* get_runtime();

// Takes whether the workers of a runtime made by get_runtime all started,
// once. True when they did (or were confirmed before); otherwise empties the
// cell, raises the fault exception as a failed creation does and returns
// false.
bool confirm_runtime(runtime::Runtime* rt);

// Runs `body` (which returns a new reference or null) inside the runtime, so
// the engine's file reads go to its blocking pool while this thread waits.
template <class Body>
PyObject* with_runtime(Body&& body) {
    runtime::Runtime* rt = get_runtime();
    if (rt == nullptr) return nullptr;
    PyObject* result;
    {
        runtime::EnterGuard guard(*rt);
        result = body();
    }
    if (!confirm_runtime(rt)) {
        // The runtime's failure comes first: what the operation gave is dropped.
        Py_XDECREF(result);
        return nullptr;
    }
    return result;
}

}  // namespace quenda::python

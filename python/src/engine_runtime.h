// get_runtime: the process-wide engine runtime, created on first use by the
// first method that runs an engine operation, then kept until the process
// ends (never shut down). A child forked after that makes its own on first use.
#pragma once

#include "python_api.h"
#include "runtime/runtime.h"

namespace quenda::python {

// The runtime, creating it exactly once even under concurrent first calls.
// On failure raises the fault exception ("Failed to create async runtime: ...")
// and returns null; the next call tries again.
runtime::Runtime* get_runtime();

// Runs `body` (which returns a new reference or null) inside the runtime, so
// the engine's file reads go to its blocking pool while this thread waits.
template <class Body>
PyObject* with_runtime(Body&& body) {
    runtime::Runtime* rt = get_runtime();
    if (rt == nullptr) return nullptr;
    runtime::EnterGuard guard(*rt);
    return body();
}

}  // namespace quenda::python

// get_runtime: the process-wide engine runtime, created on first use by the
// first method that runs an engine operation, then kept until the process
// ends (never shut down).
#pragma once

#include "runtime/runtime.h"

namespace quenda::python {

// The runtime, creating it exactly once even under concurrent first calls.
// On failure raises the fault exception ("Failed to create async runtime: ...")
// and returns null; the next call tries again.
runtime::Runtime* get_runtime();

}  // namespace quenda::python

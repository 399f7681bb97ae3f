// The class QuendaIndex: a thin binding over the engine's Index. Each method
// converts its arguments, runs the engine operation on the calling thread
// (holding the interpreter lock throughout), and converts the result.
#pragma once

#include "python_api.h"

namespace quenda::python {

// Builds the type object "builtins.QuendaIndex" (not instantiable, not
// subclassable); null with an exception set on failure.
PyObject* create_quenda_index_type();

}  // namespace quenda::python

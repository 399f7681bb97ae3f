/*
 * Turns engine errors and faults into Python exceptions by building a str message from UTF-8 text
 * and setting it on the chosen class; each function returns null, so a caller can return its
 * result directly.
 */
#include "errors.h"

#include <string>

#include "values.h"

namespace quenda::python {
namespace {

PyObject* raise_text(PyObject* type, std::string_view text) {
    PyObject* message = str_from_utf8(text);
    if (message != nullptr) {
        PyErr_SetObject(type, message);
        Py_DECREF(message);
    }
    return nullptr;
}

// Called with the interpreter lock held; a failed creation is tried again by
// the next fault.
PyObject* fault_type() {
    // Made on first use and kept for the process; if creation fails, raise_fault returns null with
    // the creation error set.
    static PyObject* type = nullptr;
    if (type == nullptr) {
        type = PyErr_NewExceptionWithDoc("quenda_python.QuendaFault",
                                         "An internal fault of the engine (not an ordinary error).",
                                         PyExc_BaseException, nullptr);
    }
    return type;
}

}  // namespace

PyObject* raise_engine_error(const char* prefix, const Error& error) {
    return raise_text(PyExc_RuntimeError, std::string(prefix) + error.display());
}

PyObject* raise_fault(std::string_view message) {
    PyObject* type = fault_type();
    return type != nullptr ? raise_text(type, message) : nullptr;
}

}  // namespace quenda::python

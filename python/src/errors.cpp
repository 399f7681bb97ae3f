#include "errors.h"

#include <string>

namespace quenda::python {

PyObject* raise_engine_error(const char* prefix, const Error& error) {
    std::string text = std::string(prefix) + error.display();
    PyObject* message = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (message != nullptr) {
        PyErr_SetObject(PyExc_RuntimeError, message);
        Py_DECREF(message);
    }
    return nullptr;
}

PyObject* fault_type() {
    static PyObject* type = nullptr;
    if (type == nullptr) {
        type = PyErr_NewExceptionWithDoc("quenda_python.QuendaFault",
                                         "An internal fault of the engine (not an ordinary error).",
                                         PyExc_BaseException, nullptr);
    }
    return type;
}

PyObject* raise_fault(const char* message) {
    PyObject* type = fault_type();
    if (type != nullptr) PyErr_SetString(type, message);
    return nullptr;
}

}  // namespace quenda::python

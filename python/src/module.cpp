// Module initialisation: quenda_python is made once per process, in the
// first interpreter that imports it; other interpreters are refused.
#include <cstdint>

#include "python_api.h"
#include "quenda_index.h"

namespace {

// The size is 0, not -1: for a module of size -1 the interpreter keeps a
// copy of its dict and makes every later import (after a removal from
// sys.modules, or in another interpreter) a new module from that copy without
// calling PyInit_quenda_python, which can then neither hand back the one
// module nor refuse the interpreter.
PyModuleDef module_def = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "quenda_python",
    .m_doc = "Python module",
    .m_size = 0,
    .m_methods = nullptr,
    .m_slots = nullptr,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

PyObject* module_object = nullptr;
int64_t owner_interpreter = -1;

PyObject* create_module() {
    PyObject* module = PyModule_Create(&module_def);
    if (module == nullptr) return nullptr;
    PyObject* type = quenda::python::create_quenda_index_type();
    if (type == nullptr) {
        Py_DECREF(module);
        return nullptr;
    }
    PyObject* all = PyObject_GetAttrString(module, "__all__");
    if (all == nullptr) {
        PyErr_Clear();
        all = PyList_New(0);
        if (all == nullptr || PyModule_AddObjectRef(module, "__all__", all) < 0) {
            Py_XDECREF(all);
            Py_DECREF(type);
            Py_DECREF(module);
            return nullptr;
        }
    }
    PyObject* name = PyUnicode_FromString("QuendaIndex");
    int rc = name != nullptr ? PyList_Append(all, name) : -1;
    Py_XDECREF(name);
    Py_DECREF(all);
    if (rc < 0 || PyModule_AddObjectRef(module, "QuendaIndex", type) < 0) {
        Py_DECREF(type);
        Py_DECREF(module);
        return nullptr;
    }
    Py_DECREF(type);
    return module;
}

}  // namespace

PyMODINIT_FUNC PyInit_quenda_python() {
    PyInterpreterState* state = PyInterpreterState_Get();
    int64_t id = PyInterpreterState_GetID(state);
    if (id == -1) return nullptr;
    if (owner_interpreter == -1) {
        owner_interpreter = id;
    } else if (owner_interpreter != id) {
        PyErr_SetString(PyExc_ImportError,
                        "quenda_python does not yet support subinterpreters: it can only be imported once "
                        "per process, in the interpreter that first imported it");
        return nullptr;
    }
    if (module_object == nullptr) {
        module_object = create_module();
        if (module_object == nullptr) return nullptr;
    }
    Py_INCREF(module_object);
    return module_object;
}

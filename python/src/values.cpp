/*
 * Turns engine field values, documents, schema field names and hit lists into new Python objects
 * through the C API. The generic list_of builds a list from a per-element converter, and the
 * sparse-vector, field-name and hit conversions all go through it. document_to_py converts each
 * value with field_value_to_py. On failure, each function releases what it has built so far and
 * returns null, leaving the exception that the failing call set.
 */
#include "values.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

namespace quenda::python {
namespace {

template <class T, class Make>
PyObject* list_of(const std::vector<T>& items, Make make) {
    // The new list's slots start empty, so dropping it after a partial fill releases only the
    // items already stored.
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(items.size()));
    if (list == nullptr) return nullptr;
    for (size_t i = 0; i < items.size(); ++i) {
        PyObject* item = make(items[i]);
        if (item == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        // PyList_SetItem takes over the reference to item, so it is not released here.
        PyList_SetItem(list, static_cast<Py_ssize_t>(i), item);
    }
    return list;
}

PyObject* sparse_vector_to_py(const dsl::SparseVector& sv) {
    PyObject* dict = PyDict_New();
    if (dict == nullptr) return nullptr;
    PyObject* indices = list_of(sv.indices, [](uint32_t v) { return PyLong_FromUnsignedLong(v); });
    // The values list is built only when indices succeeded, so a failure leaves at most one list
    // to release.
    PyObject* values = indices ? list_of(sv.values, [](float v) { return PyFloat_FromDouble(v); }) : nullptr;
    bool ok = values != nullptr && PyDict_SetItemString(dict, "indices", indices) == 0 &&
              PyDict_SetItemString(dict, "values", values) == 0;
    // PyDict_SetItemString adds its own references, so both lists are released here whether or not
    // the insertion worked.
    Py_XDECREF(indices);
    Py_XDECREF(values);
    if (!ok) {
        Py_DECREF(dict);
        return nullptr;
    }
    return dict;
}

}  // namespace

PyObject* str_from_utf8(std::string_view text) {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

PyObject* field_value_to_py(const dsl::FieldValue& value) {
    return std::visit(
        [](const auto& v) -> PyObject* {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return str_from_utf8(v);
            } else if constexpr (std::is_same_v<T, uint64_t>) {
                return PyLong_FromUnsignedLongLong(v);
            } else if constexpr (std::is_same_v<T, int64_t>) {
                return PyLong_FromLongLong(v);
            } else if constexpr (std::is_same_v<T, double>) {
                return PyFloat_FromDouble(v);
            } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
                return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(v.data()),
                                                 static_cast<Py_ssize_t>(v.size()));
            } else {
                return sparse_vector_to_py(v);
            }
        },
        value);
}

PyObject* document_to_py(const dsl::Document& document, const dsl::Schema& schema) {
    PyObject* dict = PyDict_New();
    if (dict == nullptr) return nullptr;
    for (const auto& [field, value] : document.field_values) {
        // A field id of 5 against a three-field schema is skipped instead of indexing past the
        // name table.
        if (field >= schema.fields.size()) continue;
        PyObject* object = field_value_to_py(value);
        if (object == nullptr) {
            Py_DECREF(dict);
            return nullptr;
        }
        PyObject* key = str_from_utf8(schema.fields[field].name);
        // A failed name decode gives rc -1, taking the same cleanup path as a failed insertion.
        int rc = key != nullptr ? PyDict_SetItem(dict, key, object) : -1;
        Py_XDECREF(key);
        Py_DECREF(object);
        if (rc < 0) {
            Py_DECREF(dict);
            return nullptr;
        }
    }
    return dict;
}

PyObject* field_names_to_py(const dsl::Schema& schema) {
    return list_of(schema.fields, [](const dsl::FieldEntry& entry) { return str_from_utf8(entry.name); });
}

PyObject* hits_to_py(const std::vector<query::ScoredDoc>& hits) {
    return list_of(hits, [](const query::ScoredDoc& hit) -> PyObject* {
        PyObject* id = PyLong_FromUnsignedLong(hit.doc_id);
        PyObject* score = id ? PyFloat_FromDouble(hit.score) : nullptr;
        // PyTuple_Pack holds its own references to id and score, so the ones created here are
        // dropped.
        PyObject* pair = score ? PyTuple_Pack(2, id, score) : nullptr;
        Py_XDECREF(id);
        Py_XDECREF(score);
        return pair;
    });
}

}  // namespace quenda::python

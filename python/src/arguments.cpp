/*
 * Turns fast-call arguments into borrowed per-parameter slots and then into C++ values.
 * parse_arguments runs first; the extract_ functions then run on each slot and return nullopt with
 * an exception set, most of them routing TypeErrors through wrap_type_error so that the message
 * names the argument. The only shared state is the Sequence class that is_sequence caches.
 */
#include "arguments.h"

#include <climits>
#include <string_view>

namespace quenda::python {
namespace {

// Prefix in parse_arguments errors, giving texts such as "QuendaIndex.open() takes 1 positional
// arguments but 2 were given".
constexpr const char* kClassName = "QuendaIndex";

std::string full_name(const Signature& sig) { return std::string(kClassName) + "." + sig.method + "()"; }

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'
std::string quoted_list(const std::vector<const char*>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            // A comma precedes each separator only when there are three or more names, and only
            // the last separator is " and ", which gives the comma before 'and' in the three-name
            // form.
            if (names.size() > 2) out += ",";
            out += i + 1 == names.size() ? " and " : " ";
        }
        out += "'";
        out += names[i];
        out += "'";
    }
    return out;
}

// Falls back to "object" and clears the error when the type name cannot be fetched or encoded, so
// the exception the caller is about to raise is not disturbed.
std::string type_qualname(PyObject* value) {
    OwnedRef name(PyType_GetQualName(Py_TYPE(value)));
    Py_ssize_t len = 0;
    const char* text = name ? PyUnicode_AsUTF8AndSize(name.get(), &len) : nullptr;
    if (text == nullptr) {
        PyErr_Clear();
        return "object";
    }
    return std::string(text, static_cast<size_t>(len));
}

// Re-raises a pending TypeError as "argument '{name}': {message}"; any other
// exception stays as it is.
void wrap_type_error(const char* name) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    // Taking the exception clears it; it is then either replaced by the new TypeError or put back
    // unchanged.
    PyObject* raised = PyErr_GetRaisedException();
    PyObject* text = PyObject_Str(raised);
    // message is borrowed from text, so text is released only after PyErr_Format has used it.
    const char* message = text != nullptr ? PyUnicode_AsUTF8AndSize(text, nullptr) : nullptr;
    if (message != nullptr) {
        PyErr_Format(PyExc_TypeError, "argument '%s': %s", name, message);
        Py_DECREF(text);
        Py_DECREF(raised);
    } else {
        Py_XDECREF(text);
        // When no message can be read, the original exception is restored in place of any error
        // from the str() attempt, and its reference passes back to the interpreter.
        PyErr_SetRaisedException(raised);
    }
}

void raise_cast_error(PyObject* value, const char* name, const char* target) {
    PyErr_Format(PyExc_TypeError, "argument '%s': '%s' object cannot be cast as '%s'", name,
                 type_qualname(value).c_str(), target);
}

// Also accepts instances of collections.abc.Sequence, which covers classes that are only
// registered with it. The class is imported once and kept for the process; a failed import returns
// false with the ImportError set, and the caller passes that error on unwrapped.
bool is_sequence(PyObject* value) {
    if (PySequence_Check(value)) return true;
    static PyObject* abc_sequence = nullptr;
    if (abc_sequence == nullptr) {
        PyObject* abc = PyImport_ImportModule("collections.abc");
        if (abc == nullptr) return false;
        abc_sequence = PyObject_GetAttrString(abc, "Sequence");
        Py_DECREF(abc);
        if (abc_sequence == nullptr) return false;
    }
    int rc = PyObject_IsInstance(value, abc_sequence);
    // An error from the isinstance check is cleared and counted as not a sequence.
    if (rc < 0) PyErr_Clear();
    return rc == 1;
}

// The explicit length keeps embedded NUL characters; an encoding failure, such as a lone
// surrogate, returns nullopt with the exception set.
std::optional<std::string> unicode_text(PyObject* value) {
    Py_ssize_t len = 0;
    const char* text = PyUnicode_AsUTF8AndSize(value, &len);
    if (text == nullptr) return std::nullopt;
    return std::string(text, static_cast<size_t>(len));
}

// `value` as an integer through its __index__, read by `convert` (one of
// the PyLong_As functions, which raise OverflowError outside their type).
template <class T>
std::optional<T> index_value(PyObject* value, const char* name, T (*convert)(PyObject*)) {
    OwnedRef index(PyNumber_Index(value));
    if (!index) {
        wrap_type_error(name);
        return std::nullopt;
    }
    const T v = convert(index.get());
    // -1 is also a valid result (2^64 - 1 for the unsigned type), so only a pending error marks
    // failure; an OverflowError is not a TypeError and stays unwrapped.
    if (v == static_cast<T>(-1) && PyErr_Occurred()) {
        wrap_type_error(name);
        return std::nullopt;
    }
    return v;
}

}  // namespace

bool parse_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     std::span<PyObject*> out) {
    const size_t count = sig.names.size();
    for (auto& slot : out) slot = nullptr;
    if (static_cast<size_t>(nargs) > count) {
        PyErr_Format(PyExc_TypeError, "%s takes %zu positional arguments but %zd %s given", full_name(sig).c_str(),
                     count, nargs, nargs == 1 ? "was" : "were");
        return false;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) out[static_cast<size_t>(i)] = args[i];

    // Keyword values follow the positionals in args, so the k-th name in kwnames belongs to
    // args[nargs + k].
    Py_ssize_t nkw = kwnames != nullptr ? PyTuple_Size(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GetItem(kwnames, k);
        Py_ssize_t len = 0;
        const char* text = PyUnicode_AsUTF8AndSize(key, &len);
        if (text == nullptr) return false;
        std::string_view kw(text, static_cast<size_t>(len));
        size_t index = count;
        for (size_t p = 0; p < count; ++p) {
            if (kw == sig.names[p]) index = p;
        }
        if (index == count) {
            PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'", full_name(sig).c_str(), key);
            return false;
        }
        // A filled slot means a repeat; for example, open("a", path="b") gives "QuendaIndex.open()
        // got multiple values for argument 'path'".
        if (out[index] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", full_name(sig).c_str(),
                         sig.names[index]);
            return false;
        }
        out[index] = args[nargs + k];
    }

    // All missing names are listed in parameter order; for example, search_term("f") gives
    // "missing 2 required positional arguments: 'term' and 'limit'".
    std::vector<const char*> missing;
    for (size_t p = 0; p < count; ++p) {
        if (out[p] == nullptr) missing.push_back(sig.names[p]);
    }
    if (!missing.empty()) {
        PyErr_Format(PyExc_TypeError, "%s missing %zu required positional %s: %s", full_name(sig).c_str(),
                     missing.size(), missing.size() == 1 ? "argument" : "arguments", quoted_list(missing).c_str());
        return false;
    }
    return true;
}

std::optional<std::string> extract_str(PyObject* value, const char* name) {
    if (!PyUnicode_Check(value)) {
        raise_cast_error(value, name, "str");
        return std::nullopt;
    }
    auto text = unicode_text(value);
    if (!text) wrap_type_error(name);
    return text;
}

// The value is read as a long and then range-checked, so -1 and 4294967296 both raise the
// OverflowError below, without the argument name.
std::optional<uint32_t> extract_u32(PyObject* value, const char* name) {
    auto v = index_value<long>(value, name, PyLong_AsLong);
    if (!v) return std::nullopt;
    if (*v < 0 || *v > static_cast<long>(UINT32_MAX)) {
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        return std::nullopt;
    }
    return static_cast<uint32_t>(*v);
}

std::optional<uint64_t> extract_limit(PyObject* value, const char* name, uint64_t fallback) {
    if (value == Py_None) return fallback;
    return index_value<unsigned long long>(value, name, PyLong_AsUnsignedLongLong);
}

std::optional<std::vector<Clause>> extract_clauses(PyObject* value, const char* name) {
    std::vector<Clause> clauses;
    if (value == Py_None) return clauses;
    // A str would pass the sequence checks, so it is refused here before its characters reach the
    // tuple check.
    if (PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "argument '%s': a str is not a sequence of (field, term) tuples", name);
        return std::nullopt;
    }
    if (!is_sequence(value)) {
        if (!PyErr_Occurred())
            PyErr_Format(PyExc_TypeError, "argument '%s': '%s' object cannot be converted to 'Sequence'", name,
                         type_qualname(value).c_str());
        else
            wrap_type_error(name);
        return std::nullopt;
    }
    OwnedRef iter(PyObject_GetIter(value));
    if (!iter) {
        wrap_type_error(name);
        return std::nullopt;
    }
    // PyIter_Next returns null both at the end and on failure, and the check after the loop tells
    // the two apart; OwnedRef releases each item when its iteration ends or returns early.
    while (OwnedRef item{PyIter_Next(iter.get())}) {
        if (!PyTuple_Check(item.get())) {
            PyErr_Format(PyExc_TypeError, "argument '%s': '%s' object cannot be converted to 'tuple'", name,
                         type_qualname(item.get()).c_str());
            return std::nullopt;
        }
        if (Py_ssize_t len = PyTuple_Size(item.get()); len != 2) {
            PyErr_Format(PyExc_ValueError, "expected tuple of length 2, but got tuple of length %zd", len);
            return std::nullopt;
        }
        // An error in either element names the whole list argument, such as 'must', not the
        // position in the tuple.
        auto field = extract_str(PyTuple_GetItem(item.get(), 0), name);
        if (!field) return std::nullopt;
        auto term = extract_str(PyTuple_GetItem(item.get(), 1), name);
        if (!term) return std::nullopt;
        clauses.emplace_back(std::move(*field), std::move(*term));
    }
    if (PyErr_Occurred()) {  // the iteration itself failed
        wrap_type_error(name);
        return std::nullopt;
    }
    return clauses;
}

}  // namespace quenda::python

// Argument parsing for the fast-call methods: every parameter is required and
// may be given by position or by keyword; the first problem raises TypeError
// with the interpreter-style texts ("{} missing {} required positional ...").
// Conversions wrap a TypeError as "argument '{}': {}".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "python_api.h"

namespace quenda::python {

struct Signature {
    const char* method;                  // e.g. "open"
    std::span<const char* const> names;  // parameter names, in order
};

// Fills `out` (one borrowed reference per parameter); false with an
// exception set on a missing, surplus, duplicate or unknown argument.
bool parse_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     std::span<PyObject*> out);

// A str (or subclass) as UTF-8 text. Wrong type: TypeError "argument '{}':
// '{}' object cannot be cast as 'str'"; an encoding failure is raised unchanged.
std::optional<std::string> extract_str(PyObject* value, const char* name);

// An int (or index-convertible object) from 0 to 4294967295; any other int
// is an OverflowError.
std::optional<uint32_t> extract_u32(PyObject* value, const char* name);

// None (giving `fallback`) or an int from 0 to 2^64 - 1; any other int is an
// OverflowError.
std::optional<uint64_t> extract_limit(PyObject* value, const char* name, uint64_t fallback);

using Clause = std::pair<std::string, std::string>;

// None (no clauses) or a sequence (not a str) of 2-tuples of str.
std::optional<std::vector<Clause>> extract_clauses(PyObject* value, const char* name);

}  // namespace quenda::python

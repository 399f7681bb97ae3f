// The CPython headers, under the stable ABI of 3.12 (set by the build).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

// The whole Python surface of `_algo`, in registration order.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>

namespace algo {

// The method definitions of every function, in table order, null-terminated.
// Parses and interns the parameter names on first use; null with a Python
// error set when that fails.
PyMethodDef* function_defs();

}  // namespace algo

// The whole Python surface of `_algo`, in registration order.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>

namespace algo {

// The method definitions of every function, in table order, null-terminated.
// On first use checks every row (table::check) and interns the parameter
// names; null with a Python error set when that fails: SystemError naming the
// function and the problem for a row the call path cannot honour.
PyMethodDef* function_defs();

}  // namespace algo

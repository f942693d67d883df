// The module definition of `_algo`: one execution step that installs the
// logging bridge and registers the function table.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>

#include "lib/call.hpp"
#include "lib/dispatch.hpp"
#include "lib/functions.hpp"
#include "lib/log.hpp"
#include "lib/registry.hpp"

namespace {

int exec_module(PyObject* module) {
    PyObject*& fault = algo::call::internal_fault_type();
    if (!fault) {
        // A direct subclass of BaseException, so `except Exception` in a
        // research script does not swallow a broken invariant.
        fault = PyErr_NewExceptionWithDoc("_algo.InternalFault",
                                          "An internal invariant of an operator call failed.",
                                          PyExc_BaseException, nullptr);
        if (!fault) return -1;
    }
    if (PyModule_AddObjectRef(module, "InternalFault", fault) < 0) return -1;
    // Which build of the kernels this process runs; not an operator, so not in __all__.
    if (PyModule_AddStringConstant(module, "_isa", algo::dispatch::target_name()) < 0) return -1;

    try {
        algo::log::install();
    } catch (const std::exception& e) {
        algo::call::raise_internal_fault(e.what());
        return -1;
    }

    PyMethodDef* defs = algo::function_defs();
    if (!defs) return -1;
    return algo::registry::add_functions(module, defs);
}

PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT,
    "_algo",
    "",
    0,
    nullptr,
    g_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__algo(void) { return PyModuleDef_Init(&g_module); }

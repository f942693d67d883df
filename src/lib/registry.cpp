/*
 * Builds the Python-side functions of a module and its two context functions. `set_ctx` binds its
 * arguments through `binding::bind` into a fixed array, converts each one that was given, and
 * calls `store_ctx` only after both conversions succeed. `reset_ctx` rejects any argument before
 * calling `clear_ctx`. `add_functions` walks the definitions, adding a function object per row and
 * collecting the names into the list stored as `__all__`; each `Ref` drops what it holds on every
 * early `return -1`.
 */
#include "lib/registry.hpp"

#include <cstdint>
#include <optional>

#include "lib/context.hpp"
#include "lib/pyref.hpp"

namespace algo::registry {

PyObject* set_ctx(const binding::Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* bound[binding::kMaxParams];
    if (!binding::bind(sig, args, nargs, kwnames, bound)) return nullptr;
    std::optional<std::uint32_t> groups;
    std::optional<std::uint64_t> flags;
    // A slot left null and an explicit None both leave the optional empty, so `store_ctx` can tell
    // "not given" from a value.
    if (bound[0] && bound[0] != Py_None) {
        std::uint32_t g;
        if (!binding::to_group_count(bound[0], "groups", g)) return nullptr;
        groups = g;
    }
    if (bound[1] && bound[1] != Py_None) {
        std::uint64_t f;
        if (!binding::to_unsigned(bound[1], "flags", f)) return nullptr;
        flags = f;
    }
    // Reached only when every given argument converted, so a bad `flags` returns before any store.
    store_ctx(groups, flags);
    Py_RETURN_NONE;
}

PyObject* reset_ctx(const binding::Signature&, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
    // The interpreter's wording for a function that takes no arguments.
    if (kwnames && PyTuple_GET_SIZE(kwnames) > 0) {
        PyErr_SetString(PyExc_TypeError, "reset_ctx() takes no keyword arguments");
        return nullptr;
    }
    if (nargs > 0) {
        PyErr_Format(PyExc_TypeError, "reset_ctx() takes no arguments (%zd given)", nargs);
        return nullptr;
    }
    clear_ctx();
    Py_RETURN_NONE;
}

int add_functions(PyObject* module, PyMethodDef* defs) {
    using py::Ref;
    Ref all = Ref::steal(PyList_New(0));
    Ref modname = Ref::steal(PyModule_GetNameObject(module));
    if (!all || !modname) return -1;
    for (PyMethodDef* d = defs; d->ml_name; ++d) {
        Ref fn = Ref::steal(PyCFunction_NewEx(d, module, modname.get()));
        if (!fn) return -1;
        // `PyModule_AddObjectRef` takes its own reference, so `fn` still drops the one it holds at
        // the end of the iteration.
        if (PyModule_AddObjectRef(module, d->ml_name, fn.get()) < 0) return -1;
        Ref name = Ref::steal(PyUnicode_FromString(d->ml_name));
        if (!name || PyList_Append(all.get(), name.get()) < 0) return -1;
    }
    // The module gets its own reference to the list; `all` drops the local one when the function
    // returns.
    return PyModule_AddObjectRef(module, "__all__", all.get());
}

}  // namespace algo::registry

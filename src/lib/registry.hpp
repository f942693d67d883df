// What turns a table of function rows into a module's functions: the entry
// points, the method definitions with their interned signatures, the context
// functions every module carries and the registration with `__all__`. `_algo`
// and `_accurate` each keep a table of their own and share this.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstddef>
#include <iterator>
#include <string>
#include <utility>

#include "lib/binding.hpp"
#include "lib/call.hpp"
#include "lib/table.hpp"

namespace algo::registry {

// set_ctx(groups=None, flags=None) and reset_ctx(): the context functions of
// a module, on the context of the module they are linked into.
PyObject* set_ctx(const binding::Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* reset_ctx(const binding::Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// Adds a function per definition (null-terminated) to `module`, in order, and
// their names as `__all__`. -1 with a Python error set on failure.
int add_functions(PyObject* module, PyMethodDef* defs);

// The functions of one table of rows. `Rows` is the table itself, so each
// module's table gets its own signatures and entry points.
template <const auto& Rows>
class Functions {
public:
    static constexpr std::size_t kCount = std::size(Rows);

    // The method definitions in table order, null-terminated. On first use
    // checks every row (table::check) and interns the parameter names; null
    // with SystemError naming `module` and the row's problem when a row
    // cannot be honoured.
    static PyMethodDef* defs(const char* module) {
        static std::array<PyMethodDef, kCount + 1> defs = make_defs(std::make_index_sequence<kCount>{});
        static bool ready = false;
        if (!ready) {
            const std::string problem = table::check(Rows, sigs_);
            if (!problem.empty()) {
                PyErr_Format(PyExc_SystemError, "%s function table: %s", module, problem.c_str());
                return nullptr;
            }
            for (std::size_t i = 0; i < kCount; ++i) {
                if (!sigs_[i].intern()) return nullptr;
                defs[i].ml_name = sigs_[i].name.c_str();
                // Messages name the kernel a row runs, which is not always its own (cc_median).
                sigs_[i].kernel = std::string("ta_") + (Rows[i].kernel_of ? Rows[i].kernel_of : sigs_[i].name.c_str());
            }
            ready = true;
        }
        return defs.data();
    }

private:
    static inline binding::Signature sigs_[kCount];

    // A test at run time, through a parameter: under the sanitizers a
    // function's address is no constant expression, and testing the row's
    // own field draws a warning that the address is never null.
    static bool given(call::Special f) { return f != nullptr; }

    template <std::size_t I>
    static PyObject* entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        if (given(Rows[I].special)) return Rows[I].special(sigs_[I], args, nargs, kwnames);
        return call::call_operator(Rows[I], sigs_[I], args, nargs, kwnames);
    }

    template <std::size_t... I>
    static std::array<PyMethodDef, kCount + 1> make_defs(std::index_sequence<I...>) {
        return {PyMethodDef{nullptr, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&entry<I>)),
                            METH_FASTCALL | METH_KEYWORDS, Rows[I].doc}...,
                PyMethodDef{nullptr, nullptr, 0, nullptr}};
    }
};

}  // namespace algo::registry

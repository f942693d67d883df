#include "lib/functions.hpp"

#include <array>
#include <utility>

#include "algo/backfill.hpp"
#include "algo/series.hpp"
#include "lib/binding.hpp"
#include "lib/call.hpp"
#include "lib/context.hpp"

namespace algo {
namespace {

using call::Function;
using call::op;

PyObject* set_ctx(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* reset_ctx(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// One row per Python function: first ts_ema, set_ctx and reset_ctx, then the
// operators in alphabetical order. Each docstring is "name(params)", "--", an
// empty line and the text; the parameter names are read from it.
constexpr Function kFunctions[] = {
    {"set_ctx(groups=None, flags=None)\n--\n\n"
     "设置全局算子上下文。仅传入的字段会被更新；其余保持当前值。\n"
     "如果想清空，请调用 `reset_ctx()`。",
     2, {}, nullptr, nullptr, set_ctx},
    {"reset_ctx()\n--\n\n"
     "重置全局算子上下文为默认值（groups=0, flags=0）。",
     0, {}, nullptr, nullptr, reset_ctx},
    op<ts_backfill<double>, ts_backfill<float>>(
        "ts_backfill(r, input)\n--\n\n"
        "前向填充 NaN：用最近一次的有效值填充。"),
    op<ts_ref<double>, ts_ref<float>>(
        "ts_ref(r, input, periods)\n--\n\n"
        "向后平移 `periods` 个周期：r[i] = input[i - periods]。"),
};

constexpr std::size_t kCount = std::size(kFunctions);

binding::Signature g_signatures[kCount];

template <std::size_t I>
PyObject* entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call::call_operator(kFunctions[I], g_signatures[I], args, nargs, kwnames);
}

PyObject* set_ctx(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const binding::Signature& sig = g_signatures[0];
    PyObject* bound[binding::kMaxParams];
    if (!binding::bind(sig, args, nargs, kwnames, bound)) return nullptr;
    std::optional<std::uint32_t> groups;
    std::optional<std::uint64_t> flags;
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
    if (!store_ctx(groups, flags)) {
        PyErr_SetString(PyExc_ValueError, "failed to set context");
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* reset_ctx(PyObject*, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
    // The interpreter's wording for a function that takes no arguments.
    if (kwnames && PyTuple_GET_SIZE(kwnames) > 0) {
        PyErr_SetString(PyExc_TypeError, "reset_ctx() takes no keyword arguments");
        return nullptr;
    }
    if (nargs > 0) {
        PyErr_Format(PyExc_TypeError, "reset_ctx() takes no arguments (%zd given)", nargs);
        return nullptr;
    }
    if (!clear_ctx()) {
        PyErr_SetString(PyExc_ValueError, "failed to reset context");
        return nullptr;
    }
    Py_RETURN_NONE;
}

template <std::size_t... I>
std::array<PyMethodDef, kCount + 1> make_defs(std::index_sequence<I...>) {
    return {PyMethodDef{nullptr,
                        reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(
                            kFunctions[I].special ? kFunctions[I].special : &entry<I>)),
                        METH_FASTCALL | METH_KEYWORDS, kFunctions[I].doc}...,
            PyMethodDef{nullptr, nullptr, 0, nullptr}};
}

}  // namespace

PyMethodDef* function_defs() {
    static std::array<PyMethodDef, kCount + 1> defs = make_defs(std::make_index_sequence<kCount>{});
    static bool ready = false;
    if (!ready) {
        for (std::size_t i = 0; i < kCount; ++i) {
            g_signatures[i] = binding::Signature::parse(kFunctions[i].doc);
            if (g_signatures[i].params.size() != kFunctions[i].nparams || !g_signatures[i].intern()) {
                if (!PyErr_Occurred())
                    PyErr_Format(PyExc_SystemError, "signature of %s does not match its kernels",
                                 g_signatures[i].name.c_str());
                return nullptr;
            }
            defs[i].ml_name = g_signatures[i].name.c_str();
        }
        ready = true;
    }
    return defs.data();
}

}  // namespace algo

// The generic operator call path, and the row type of the function table.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

#include "lib/binding.hpp"
#include "algo/drivers/isa.hpp"
#include "lib/context.hpp"
#include "lib/dispatch.hpp"
#include "lib/error.hpp"

namespace algo::call {

using binding::kMaxParams;

// How a parameter takes part in a call; derived from the kernel's own
// parameter types, so a row cannot disagree with its kernels.
enum class Kind : std::uint8_t { Result, ResultBool, Input, InputBool, Unsigned, Float };

inline bool is_array(Kind k) { return k <= Kind::InputBool; }
inline bool is_result(Kind k) { return k == Kind::Result || k == Kind::ResultBool; }

// One bound and converted argument, by parameter position.
struct Arg {
    void* data = nullptr;
    std::size_t len = 0;
    std::uint64_t u = 0;
    double f = 0.0;
};

using Kernel = Status (*)(const Context&, const Arg*);

// A function that binds its own arguments (set_ctx, reset_ctx): it gets the
// signature of its own row and the METH_FASTCALL | METH_KEYWORDS arguments.
using Special = PyObject* (*)(const binding::Signature&, PyObject* const*, Py_ssize_t, PyObject*);

// NumPy bool arrays reach kernels as bytes (non-zero is true).
using BoolSpan = std::span<const std::uint8_t>;
using MutBoolSpan = std::span<std::uint8_t>;

template <class P, class T>
constexpr Kind kind_of() {
    if constexpr (std::is_same_v<P, std::span<T>>) return Kind::Result;
    else if constexpr (std::is_same_v<P, MutBoolSpan>) return Kind::ResultBool;
    else if constexpr (std::is_same_v<P, std::span<const T>>) return Kind::Input;
    else if constexpr (std::is_same_v<P, BoolSpan>) return Kind::InputBool;
    else if constexpr (std::is_same_v<P, std::uint64_t>) return Kind::Unsigned;
    else {
        static_assert(std::is_same_v<P, T>, "kernel parameter of an unsupported type");
        return Kind::Float;
    }
}

template <class P, class T>
P extract(const Arg& a) {
    constexpr Kind k = kind_of<P, T>();
    if constexpr (k == Kind::Unsigned) return a.u;
    else if constexpr (k == Kind::Float) return static_cast<T>(a.f);  // float32 calls round the scalar first
    else return P(static_cast<typename P::pointer>(a.data), a.len);
}

template <class Fn>
struct KernelTraits;
template <class... P>
struct KernelTraits<Status (*)(const Context&, P...)> {
    static constexpr std::size_t arity = sizeof...(P);
    template <class T>
    static constexpr std::array<Kind, kMaxParams> kinds() {
        std::array<Kind, kMaxParams> k{};
        std::size_t i = 0;
        ((k[i++] = kind_of<P, T>()), ...);
        return k;
    }
    template <class T, auto K, std::size_t... I>
    static Status invoke(const Context& ctx, const Arg* a, std::index_sequence<I...>) {
        return K(ctx, extract<P, T>(a[I])...);
    }
};

template <class T, auto K>
Status adapt(const Context& ctx, const Arg* a) {
    using Tr = KernelTraits<decltype(K)>;
    return Tr::template invoke<T, K>(ctx, a, std::make_index_sequence<Tr::arity>{});
}

// A row of the function table: its docstring (text signature line, "--",
// empty line, text) is the one source of its name and parameter names.
// table::check holds every row to what call_operator relies on.
struct Function {
    const char* doc;
    std::size_t nparams;
    std::array<Kind, kMaxParams> kinds;
    // The kernels per instruction set built (dispatch::kTargets order).
    std::array<Kernel, dispatch::kTargets> f64;
    std::array<Kernel, dispatch::kTargets> f32;
    // The context functions bring their own implementation.
    Special special = nullptr;
    // The operator whose kernel this row calls, when it is not the row's own
    // (cc_median runs cc_quantile's); its messages name "ta_" and this.
    const char* kernel_of = nullptr;
};

// An operator row from its kernels. `Pick` names the kernel template:
// Pick.template operator()<T, Isa>() is its build for element type T and
// instruction set Isa, e.g. []<class T, class I> { return ts_ma<T, I>; }.
template <auto Pick>
constexpr Function op(const char* doc, const char* kernel_of = nullptr) {
    constexpr auto k64 = Pick.template operator()<double, isa::Baseline>();
    constexpr auto k32 = Pick.template operator()<float, isa::Baseline>();
    using T64 = KernelTraits<std::remove_cv_t<decltype(k64)>>;
    using T32 = KernelTraits<std::remove_cv_t<decltype(k32)>>;
    static_assert(T64::arity == T32::arity && T64::arity <= kMaxParams);
    static_assert(T64::template kinds<double>() == T32::template kinds<float>(),
                  "float64 and float32 kernels must take the same parameters");
    return Function{doc, T64::arity, T64::template kinds<double>(),
                    dispatch::per_target([]<class I> { return &adapt<double, Pick.template operator()<double, I>()>; }),
                    dispatch::per_target([]<class I> { return &adapt<float, Pick.template operator()<float, I>()>; }),
                    nullptr, kernel_of};
}

// Runs one operator call from the Python arguments to None or an exception.
PyObject* call_operator(const Function& f, const binding::Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames);

// The `_algo.InternalFault` type, created once per process.
PyObject*& internal_fault_type();
void raise_internal_fault(const char* what);

}  // namespace algo::call

// Argument binding and scalar conversion, with the interpreter's own messages.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <string>
#include <vector>

namespace algo::binding {

inline constexpr int kMaxParams = 8;

// The parameter list of one Python function, read from its text signature.
struct Signature {
    std::string name;                 // "ts_ref"
    std::vector<std::string> params;  // "r", "input", "periods"
    std::vector<bool> defaulted;      // per parameter: written with "=default"
    std::vector<PyObject*> interned;  // the same names, interned once (never freed)
    int required = 0;                 // parameters without a default (table::check puts them first)
    std::string kernel;               // "ta_ts_ref": the kernel's name in its messages

    // Parses "name(a, b=None, ...)" up to the closing parenthesis. Defined in
    // table.cpp beside the checks of the parsed rows, away from the interpreter.
    static Signature parse(const char* text_signature);
    bool intern();
};

// Binds positional then keyword arguments to out[0 .. params); unset optional
// parameters are left null. On failure sets the interpreter's TypeError and
// returns false.
bool bind(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out);

// Scalar conversions; false with a Python exception set on failure. A TypeError
// of the conversion becomes "argument '{name}': {message}".
bool to_unsigned(PyObject* o, const char* name, std::uint64_t& out);
bool to_float(PyObject* o, const char* name, double& out);
bool to_group_count(PyObject* o, const char* name, std::uint32_t& out);

}  // namespace algo::binding

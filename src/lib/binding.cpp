/*
 * Turns a fastcall argument vector into one slot per parameter and converts single slots to
 * scalars, raising the same TypeError texts the interpreter gives for Python functions. bind fills
 * the slots from positional then keyword arguments, matching keyword names against the names made
 * by Signature::intern, so intern must have succeeded before any bind. The converters read one
 * slot each and, on a TypeError, prefix it with the parameter's name through wrap_type_error.
 */
#include "lib/binding.hpp"

#include "lib/pyref.hpp"

namespace algo::binding {
namespace {

std::string quoted_list(const std::vector<const std::string*>& names) {
    // 'a'; 'a' and 'b'; 'a', 'b', and 'c' (the interpreter's own wording)
    std::string s;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            if (names.size() > 2) s += ",";
            // Traced for 'a', 'b', 'c': at i=1 the size is over two, so "," then " " is added; at
            // i=2 "," then " and " is added, giving 'a', 'b', and 'c'. With two names no comma is
            // added, giving 'a' and 'b'.
            s += (i + 1 == names.size()) ? " and " : " ";
        }
        s += "'" + *names[i] + "'";
    }
    return s;
}

// Re-raises a pending TypeError as "argument '{name}': {message}", keeping
// the original's cause; other exceptions pass unchanged.
void wrap_type_error(const char* name) {
    // Any other exception, OverflowError included, is left pending as raised.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    // Normalizing makes `value` an exception instance, so str() and PyException_GetCause can be
    // used on it.
    PyErr_NormalizeException(&type, &value, &tb);
    // The Refs own the fetched triple and release it on every return below. If a later step fails,
    // the exception that step raised is the one left pending. The original traceback is not
    // carried over.
    py::Ref t = py::Ref::steal(type), v = py::Ref::steal(value), trace = py::Ref::steal(tb);
    py::Ref text = py::Ref::steal(v ? PyObject_Str(v.get()) : PyUnicode_FromString(""));
    if (!text) return;
    py::Ref msg = py::Ref::steal(PyUnicode_FromFormat("argument '%s': %U", name, text.get()));
    if (!msg) return;
    // An instance is built first so its cause can be set before it is raised.
    py::Ref exc = py::Ref::steal(PyObject_CallOneArg(PyExc_TypeError, msg.get()));
    if (!exc) return;
    if (v) {
        // PyException_GetCause returns a new reference, which SetCause takes over, so no release
        // is needed.
        if (PyObject* cause = PyException_GetCause(v.get())) PyException_SetCause(exc.get(), cause);  // steals
    }
    PyErr_SetObject(PyExc_TypeError, exc.get());
}

}  // namespace

// Pushes one interned name per parameter, in parameter order, so interned[i] pairs with params[i].
// On failure the list is left partial, with the Python error set.
bool Signature::intern() {
    for (const std::string& p : params) {
        PyObject* u = PyUnicode_InternFromString(p.c_str());
        if (!u) return false;
        interned.push_back(u);
    }
    return true;
}

bool bind(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    const Py_ssize_t np = Py_ssize_t(sig.params.size());
    // For example, three required parameters and four arguments give "takes 3 positional arguments
    // but 4 were given"; with one of the three required, it gives "takes from 1 to 3 positional
    // arguments".
    if (nargs > np) {
        if (sig.required == np)
            PyErr_Format(PyExc_TypeError, "%s() takes %zd positional arguments but %zd %s given",
                         sig.name.c_str(), np, nargs, nargs == 1 ? "was" : "were");
        else
            PyErr_Format(PyExc_TypeError, "%s() takes from %d to %zd positional arguments but %zd %s given",
                         sig.name.c_str(), sig.required, np, nargs, nargs == 1 ? "was" : "were");
        return false;
    }
    // Every slot is reset, so a filled slot below can only come from a positional or an earlier
    // keyword.
    for (Py_ssize_t i = 0; i < np; ++i) out[i] = i < nargs ? args[i] : nullptr;
    if (kwnames) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            Py_ssize_t slot = -1;
            // Names passed as keywords are usually interned, so comparing pointers finds most
            // matches. The equality pass below catches equal strings that are not interned, and a
            // failed comparison (-1) ends the bind with its error set.
            for (Py_ssize_t i = 0; i < np; ++i)
                if (key == sig.interned[i]) { slot = i; break; }
            if (slot < 0) {
                for (Py_ssize_t i = 0; i < np; ++i) {
                    int eq = PyObject_RichCompareBool(key, sig.interned[i], Py_EQ);
                    if (eq < 0) return false;
                    if (eq) { slot = i; break; }
                }
            }
            if (slot < 0) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", sig.name.c_str(), key);
                return false;
            }
            // A slot that is already set means a duplicate, from a positional or from a repeated
            // keyword.
            if (out[slot]) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", sig.name.c_str(),
                             sig.params[slot].c_str());
                return false;
            }
            // The keyword values follow the positionals in args, so the k-th name pairs with
            // args[nargs + k].
            out[slot] = args[nargs + k];
        }
    }
    std::vector<const std::string*> missing;
    // Only the first `required` slots are checked, because required parameters come first. Two
    // missing give "missing 2 required positional arguments: 'a' and 'b'".
    for (int i = 0; i < sig.required; ++i)
        if (!out[i]) missing.push_back(&sig.params[i]);
    if (!missing.empty()) {
        PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional %s: %s", sig.name.c_str(),
                     missing.size(), missing.size() == 1 ? "argument" : "arguments", quoted_list(missing).c_str());
        return false;
    }
    return true;
}

bool to_unsigned(PyObject* o, const char* name, std::uint64_t& out) {
    py::Ref index;
    // Objects that are not ints go through __index__, so a float is refused with a TypeError. A
    // negative int raises OverflowError from the conversion below.
    if (!PyLong_Check(o)) {
        index = py::Ref::steal(PyNumber_Index(o));
        if (!index) {
            wrap_type_error(name);
            return false;
        }
        o = index.get();
    }
    unsigned long long v = PyLong_AsUnsignedLongLong(o);
    // -1 cast to unsigned is both the largest valid value (2^64-1) and the error sentinel;
    // PyErr_Occurred tells them apart.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        wrap_type_error(name);
        return false;
    }
    out = v;
    return true;
}

bool to_float(PyObject* o, const char* name, double& out) {
    // PyFloat_AsDouble returns -1.0 both as a real value and as its error sentinel, so the pending
    // error decides.
    double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) {
        wrap_type_error(name);
        return false;
    }
    out = v;
    return true;
}

bool to_group_count(PyObject* o, const char* name, std::uint32_t& out) {
    // Even an int goes through PyNumber_Index here, which gives an int for every accepted input.
    py::Ref index = py::Ref::steal(PyNumber_Index(o));
    if (!index) {
        wrap_type_error(name);
        return false;
    }
    long long v = PyLong_AsLongLong(index.get());
    if (v == -1 && PyErr_Occurred()) {
        wrap_type_error(name);
        return false;
    }
    // The range is 0 to 2^32-1: -1 or 4294967296 give this OverflowError. Values beyond long long
    // fail above with the conversion's own OverflowError, which wrap_type_error leaves unchanged.
    if (v < 0 || v > 4294967295LL) {
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        return false;
    }
    out = std::uint32_t(v);
    return true;
}

}  // namespace algo::binding

#include "lib/call.hpp"

#include <new>

#include "lib/arrays.hpp"
#include "lib/pool.hpp"

namespace algo::call {
namespace {

using arrays::Element;

// The calling thread holds the interpreter lock while its tasks run, so it
// can run Python's signal handlers between ranges; a handler that raised
// (KeyboardInterrupt for Ctrl-C) leaves its exception set and stops the call.
bool signal_pending() { return PyErr_CheckSignals() != 0; }

// Step 4 for one element type: every array must fit, and each is held as soon
// as it does. False (with the holds released) when one does not fit.
bool take_arrays(const Function& f, PyObject* const* bound, Element e, arrays::Holds& holds,
                 arrays::View* views, Arg* a) {
    for (std::size_t i = 0; i < f.nparams; ++i) {
        Kind k = f.kinds[i];
        if (!is_array(k)) continue;
        Element want = (k == Kind::ResultBool || k == Kind::InputBool) ? Element::Bool : e;
        if (!arrays::examine(bound[i], want, views[i])) {
            holds.release();
            return false;
        }
        if (is_result(k)) holds.hold_exclusive(bound[i], views[i]);
        else holds.hold_shared(views[i]);
        a[i].data = views[i].data;
        a[i].len = views[i].len;
    }
    return true;
}

}  // namespace

PyObject*& internal_fault_type() {
    static PyObject* type = nullptr;
    return type;
}

void raise_internal_fault(const char* what) {
    PyObject* t = internal_fault_type();
    PyErr_SetString(t ? t : PyExc_SystemError, what);
}

PyObject* call_operator(const Function& f, const binding::Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    // 1. binding
    PyObject* bound[kMaxParams];
    if (!binding::bind(sig, args, nargs, kwnames, bound)) return nullptr;
    // 2. scalars, in parameter order
    Arg a[kMaxParams];
    for (std::size_t i = 0; i < f.nparams; ++i) {
        const char* name = sig.params[i].c_str();
        if (f.kinds[i] == Kind::Unsigned) {
            if (!binding::to_unsigned(bound[i], name, a[i].u)) return nullptr;
        } else if (f.kinds[i] == Kind::Float) {
            if (!binding::to_float(bound[i], name, a[i].f)) return nullptr;
        }
    }
    try {
        // 3. snapshot (writes the debug record)
        Context ctx = current_ctx();
        ctx.kernel = sig.kernel.c_str();
        // 4. element type, holding the arrays
        arrays::ensure_numpy();
        arrays::Holds holds;
        arrays::View views[kMaxParams];
        bool f32 = false;
        if (!take_arrays(f, bound, Element::Float64, holds, views, a)) {
            if (!take_arrays(f, bound, Element::Float32, holds, views, a)) {
                PyErr_SetString(PyExc_ValueError, "invalid input");
                return nullptr;
            }
            f32 = true;
        }
        // 5. contiguity, `r` first
        for (std::size_t i = 0; i < f.nparams; ++i) {
            if (is_array(f.kinds[i]) && !views[i].contiguous()) {
                PyErr_SetString(PyExc_ValueError,
                                is_result(f.kinds[i]) ? "failed to get mutable slice" : "failed to get slice");
                return nullptr;
            }
        }
        // 6. kernel
        Status st;
        {
            pool::InterruptScope interruptible(signal_pending);
            st = (f32 ? f.f32 : f.f64)[dispatch::target()](ctx, a);
        }
        // 7. release, report
        holds.release();
        if (st) {
            PyErr_SetString(PyExc_ValueError, st->message().c_str());
            return nullptr;
        }
        Py_RETURN_NONE;
    } catch (const pool::Interrupted&) {
        return nullptr;  // the signal handler's exception is set
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& e) {
        raise_internal_fault(e.what());
        return nullptr;
    } catch (...) {
        raise_internal_fault("unknown internal fault");
        return nullptr;
    }
}

}  // namespace algo::call

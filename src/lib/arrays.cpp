#define PY_ARRAY_UNIQUE_SYMBOL varquill_algo_ARRAY_API
#include "lib/arrays.hpp"

#include <numpy/arrayobject.h>

#include <string>
#include <vector>

#include "lib/error.hpp"

namespace algo::arrays {
namespace {

bool g_numpy_ready = false;
PyArray_Descr* g_descr[3] = {nullptr, nullptr, nullptr};

struct Hold {
    std::size_t id;
    std::uintptr_t lo, hi;  // byte range [lo, hi)
    bool exclusive;
};
// Holds of the calls in progress: at most one call's handful at a time, since
// calls hold the interpreter lock, so a flat list is the fastest registry.
std::vector<Hold> g_holds;
std::size_t g_next_id = 1;

void byte_range(const View& v, std::uintptr_t& lo, std::uintptr_t& hi) {
    auto base = reinterpret_cast<std::uintptr_t>(v.data);
    if (v.len == 0) {
        lo = hi = base;
        return;
    }
    std::ptrdiff_t span = std::ptrdiff_t(v.len - 1) * v.stride;
    lo = span < 0 ? base + span : base;
    hi = (span < 0 ? base : base + span) + v.itemsize;
}

bool overlaps(const Hold& h, std::uintptr_t lo, std::uintptr_t hi) {
    // Empty arrays conflict only with a hold that starts at the same address.
    return (lo < h.hi && h.lo < hi) || lo == h.lo;
}

}  // namespace

void ensure_numpy() {
    if (g_numpy_ready) return;
    if (PyArray_ImportNumPyAPI() < 0) {
        std::string why = "unknown error";
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        if (value) {
            if (PyObject* s = PyObject_Str(value)) {
                if (const char* c = PyUnicode_AsUTF8(s)) why = c;
                Py_DECREF(s);
            }
        }
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(tb);
        PyErr_Clear();
        throw InternalFault("Failed to access NumPy array API capsule: " + why);
    }
    g_descr[int(Element::Float64)] = PyArray_DescrFromType(NPY_FLOAT64);
    g_descr[int(Element::Float32)] = PyArray_DescrFromType(NPY_FLOAT32);
    g_descr[int(Element::Bool)] = PyArray_DescrFromType(NPY_BOOL);
    g_numpy_ready = true;
}

bool examine(PyObject* o, Element e, View& view) {
    if (!PyArray_Check(o)) return false;
    auto* a = reinterpret_cast<PyArrayObject*>(o);
    if (PyArray_NDIM(a) != 1) return false;
    PyArray_Descr* d = PyArray_DESCR(a);
    // Equivalence includes byte order: a big-endian float64 is not a double here.
    if (d != g_descr[int(e)] && !PyArray_EquivTypes(d, g_descr[int(e)])) return false;
    // Kernels read elements through typed pointers; a misaligned buffer
    // (np.frombuffer at an odd offset) cannot be lent as a typed slice.
    if (!PyArray_ISALIGNED(a)) return false;
    view.data = PyArray_DATA(a);
    view.len = std::size_t(PyArray_DIM(a, 0));
    view.stride = PyArray_STRIDE(a, 0);
    view.itemsize = std::size_t(PyArray_ITEMSIZE(a));
    return true;
}

void Holds::hold_exclusive(PyObject* array, const View& view) {
    if (!PyArray_ISWRITEABLE(reinterpret_cast<PyArrayObject*>(array)))
        throw InternalFault("cannot hold the result array: NotWriteable");
    std::uintptr_t lo, hi;
    byte_range(view, lo, hi);
    for (const Hold& h : g_holds)
        if (overlaps(h, lo, hi)) throw InternalFault("cannot hold the result array: AlreadyBorrowed");
    if (count_ == kMax) throw InternalFault("too many arrays in one call");
    std::size_t id = g_next_id++;
    g_holds.push_back({id, lo, hi, true});
    ids_[count_++] = id;
}

void Holds::hold_shared(const View& view) {
    std::uintptr_t lo, hi;
    byte_range(view, lo, hi);
    for (const Hold& h : g_holds)
        if (h.exclusive && overlaps(h, lo, hi))
            throw InternalFault("cannot hold an input array: AlreadyBorrowed");
    if (count_ == kMax) throw InternalFault("too many arrays in one call");
    std::size_t id = g_next_id++;
    g_holds.push_back({id, lo, hi, false});
    ids_[count_++] = id;
}

void Holds::release() {
    for (int i = 0; i < count_; ++i) {
        for (std::size_t k = g_holds.size(); k-- > 0;) {
            if (g_holds[k].id == ids_[i]) {
                g_holds[k] = g_holds.back();
                g_holds.pop_back();
                break;
            }
        }
    }
    count_ = 0;
}

}  // namespace algo::arrays

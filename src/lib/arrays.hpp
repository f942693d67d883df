// Element-type dispatch, the registry of array holds, and views of held arrays.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>

namespace algo::arrays {

enum class Element { Float64, Float32, Bool };

// What a held array lends to a kernel.
struct View {
    void* data = nullptr;
    std::size_t len = 0;
    std::ptrdiff_t stride = 0;  // bytes
    std::size_t itemsize = 0;

    // One element apart (a one-element or empty array always is).
    bool contiguous() const { return len <= 1 || stride == std::ptrdiff_t(itemsize); }
};

// Loads NumPy's array interface on first use; throws InternalFault
// ("Failed to access NumPy array API capsule ...") when it cannot.
void ensure_numpy();

// Whether `o` is a one-dimensional NumPy array (or subclass) whose element type
// is equivalent to `e` (native byte order, aligned); fills `view` if so.
bool examine(PyObject* o, Element e, View& view);

// Holds taken by one call, released together when it ends on any path.
// The registry is process-wide and touched only with the interpreter lock held.
class Holds {
public:
    Holds() = default;
    Holds(const Holds&) = delete;
    Holds& operator=(const Holds&) = delete;
    ~Holds() { release(); }

    // Exclusive, writable hold for a result array. Throws InternalFault ending
    // in "NotWriteable" or "AlreadyBorrowed".
    void hold_exclusive(PyObject* array, const View& view);
    // Shared, read-only hold for an input. Throws InternalFault ending in
    // "AlreadyBorrowed" when its memory is held exclusively.
    void hold_shared(const View& view);
    void release();

private:
    static constexpr int kMax = 8;
    std::size_t ids_[kMax];
    int count_ = 0;
};

}  // namespace algo::arrays

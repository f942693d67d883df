// The instruction sets a kernel is built for.
//
// Every family source in src/algo is compiled once per instruction set: once
// for the baseline of the architecture and, on x86-64 where the compiler has
// it, once more with AVX2. Kernels are templates over the element type and
// over one of the tags below, and each build instantiates its kernels with
// its own tag only, so the two builds of a kernel have different names.
//
// Everything else a build instantiates (the drivers, the standard library's
// algorithms) would have the same name in both and could be merged by the
// linker into one copy, built for either set. The build system therefore
// links the AVX2 objects into one relocatable object and makes every symbol
// in it local except the kernels tagged Avx2: baseline code can only ever
// call baseline code, whatever a header includes.
#pragma once

#include <cstddef>

namespace algo::isa {

struct Baseline {
    static constexpr const char* name = "baseline";
    // The width of the vector lanes that advance several series side by side.
    static constexpr std::size_t vector_bytes = 16;
};

struct Avx2 {
    static constexpr const char* name = "avx2";
    static constexpr std::size_t vector_bytes = 32;
};

// The tag of the build being compiled (family sources only).
#if defined(ALGO_TARGET_AVX2)
#if !defined(__AVX2__)
#error "the AVX2 build of a family must be compiled with -mavx2"
#endif
using Target = Avx2;
#else
using Target = Baseline;
#endif

}  // namespace algo::isa

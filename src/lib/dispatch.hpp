// Which instruction-set build of the kernels a call runs.
#pragma once

#include <array>
#include <cstddef>

#include "algo/drivers/isa.hpp"

namespace algo::dispatch {

// The builds linked into the module, baseline first. ALGO_HAVE_AVX2 is set by
// the build system when it compiled the families a second time for AVX2.
#if defined(ALGO_HAVE_AVX2)
inline constexpr std::size_t kTargets = 2;
#else
inline constexpr std::size_t kTargets = 1;
#endif

// f.template operator()<Isa>() for every build, in the order above.
template <class F>
constexpr auto per_target(F f) {
#if defined(ALGO_HAVE_AVX2)
    return std::array{f.template operator()<isa::Baseline>(), f.template operator()<isa::Avx2>()};
#else
    return std::array{f.template operator()<isa::Baseline>()};
#endif
}

// The build every call of this process runs, chosen once: the widest the
// processor has, unless the environment variable VARQUILL_ISA=baseline asks
// for the baseline (the tests run both).
std::size_t target();
// Its name: "baseline" or "avx2".
const char* target_name();

}  // namespace algo::dispatch

/*
 * Chooses once per process the index of the kernel build every call runs: 0 for baseline, 1 for
 * AVX2 when that build is compiled in and the processor reports it.
 */
#include "lib/dispatch.hpp"

#include <cstdlib>
#include <cstring>

namespace algo::dispatch {
namespace {

std::size_t choose() {
    // Only the exact value "baseline" forces index 0; any other value falls through to detection.
    const char* forced = std::getenv("VARQUILL_ISA");
    if (forced && std::strcmp(forced, "baseline") == 0) return 0;
#if defined(ALGO_HAVE_AVX2)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return 1;
#endif
    return 0;
}

}  // namespace

std::size_t target() {
    // The function-local static runs choose() once, so later changes to the environment have no
    // effect.
    static const std::size_t chosen = choose();
    return chosen;
}

const char* target_name() {
    static constexpr const char* names[] = {isa::Baseline::name, isa::Avx2::name};
    return names[target()];
}

}  // namespace algo::dispatch

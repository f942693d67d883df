// The rolling driver built for AVX2: 32-byte lanes, 4 float64 or 8 float32
// series per vector. Every header with code outside the driver comes first,
// so that only the driver itself is built for AVX2 (and no FMA: each
// multiplication and addition stays rounded on its own).
#if defined(__x86_64__) || defined(__i386__)

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>

#include "algo/frame.hpp"
#include "lib/context.hpp"
#include "lib/pool.hpp"

#pragma GCC target("avx2")

#include "algo/lanes.hpp"
#include "algo/rolling_driver.hpp"

namespace algo::rolling {

void run_avx2(Stat stat, const Context& ctx, std::span<double> r, std::span<const double> input, std::uint64_t periods) {
    run_lanes<32>(stat, ctx, r, input, periods);
}

void run_avx2(Stat stat, const Context& ctx, std::span<float> r, std::span<const float> input, std::uint64_t periods) {
    run_lanes<32>(stat, ctx, r, input, periods);
}

}  // namespace algo::rolling

#endif

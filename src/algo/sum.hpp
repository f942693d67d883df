// Sums along each series: over a rolling window, or from the start.
#pragma once

#include <cstdint>
#include <span>

#include "lib/context.hpp"
#include "lib/error.hpp"

namespace algo {

// periods >= 1: the rolling sum; periods = 0: the running total from the
// first valid value, carried through NaN.
template <class T, class Isa>
Status ts_sum(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);

}  // namespace algo

// Rolling statistics recomputed window by window.
#pragma once

#include <cstdint>
#include <span>

#include "lib/context.hpp"
#include "lib/error.hpp"

namespace algo {

// The k-th central moment (divisor n) of each window.
template <class T, class Isa>
Status ts_moment(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods,
                 std::uint64_t k);

// Highest minus lowest value of each window, in one pass.
template <class T, class Isa>
Status ts_min_max_diff(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);

// The `periods` values before each position, weighted periods, periods - 1,
// ..., 1 from the latest back, over the total of the weights.
template <class T, class Isa>
Status ts_weighted_delay(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);

}  // namespace algo

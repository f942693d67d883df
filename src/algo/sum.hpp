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

// The sum of the values whose condition (a NumPy bool array, non-zero true)
// holds: over the window for periods >= 1, from the series start for 0.
template <class T, class Isa>
Status ts_sumif(const Context& ctx, std::span<T> r, std::span<const T> input, std::span<const std::uint8_t> condition,
                std::uint64_t periods);

// How many of the window's valid values, walked from its newest (direction
// 0) or its oldest (1), it takes to reach `ratio` of the window's total.
template <class T, class Isa>
Status ts_sumbars(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods, T ratio,
                  std::uint64_t direction);

}  // namespace algo

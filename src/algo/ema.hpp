// Weighted averages along each series: exponential (with infinite memory, or
// restarted over a window) and linearly weighted.
#pragma once

#include <cstdint>
#include <span>

#include "lib/context.hpp"
#include "lib/error.hpp"

namespace algo {

// alpha = 2 / (periods + 1), from the first valid value on; NaN passed over.
template <class T, class Isa>
Status ts_ema(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);

// alpha = m / n, the recursion restarted at the start of every window.
template <class T, class Isa>
Status ts_sma(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t n, std::uint64_t m,
              std::uint64_t periods);

// Weights 1 .. periods from the oldest value of the window to the newest.
template <class T, class Isa>
Status ts_lwma(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);

}  // namespace algo

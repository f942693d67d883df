// Rolling least-squares line and correlation of each series against its time
// coordinate (0, 1, ... over the valid values of the window, oldest first).
#pragma once

#include <cstdint>
#include <span>

#include "lib/context.hpp"
#include "lib/error.hpp"

namespace algo {

template <class T, class Isa>
Status ts_slope(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T, class Isa>
Status ts_intercept(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T, class Isa>
Status ts_corr(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods,
               std::uint64_t rank);

}  // namespace algo

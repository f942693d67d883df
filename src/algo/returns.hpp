// Forward returns.
#pragma once

#include <cstdint>
#include <span>

#include "lib/context.hpp"
#include "lib/error.hpp"

namespace algo {

// The return of a position bought at the open of bar t + delay and sold at
// the close of bar t + delay + periods - 1, where is_calc selects the entry
// bar (neither zero nor NaN). The arrays must hold max(groups, 1) series of
// equal length.
template <class T, class Isa>
Status ts_fret(const Context& ctx, std::span<T> r, std::span<const T> open, std::span<const T> close,
               std::span<const T> is_calc, std::uint64_t delay, std::uint64_t periods);

}  // namespace algo

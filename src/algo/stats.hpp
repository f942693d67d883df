// The rank modes of the rolling correlations: each window's valid values
// recollected, ranked (average ranks) and correlated (Pearson). Lengths and
// the special window sizes are the calling kernel's; these run the tasks.
#pragma once

#include <cstdint>
#include <span>

#include "lib/context.hpp"

namespace algo {

// The rank correlation of each window's valid values with their time
// coordinates 0 .. n - 1 (ts_corr with rank set).
template <class T, class Isa>
void rank_corr_time(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);

// The rank correlation of each window's valid pairs (ts_corr2 with rank set).
template <class T, class Isa>
void rank_corr_pairs(const Context& ctx, std::span<T> r, std::span<const T> x, std::span<const T> y,
                     std::uint64_t periods);

}  // namespace algo

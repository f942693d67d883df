// Cross-sectional ranks: the percentile rank of each value among the valid
// values of its time index (cc_rank), and equal-count buckets (cc_bins).
#pragma once

#include <cstdint>
#include <span>

#include "lib/context.hpp"
#include "lib/error.hpp"

namespace algo {

template <class T, class Isa>
Status cc_rank(const Context& ctx, std::span<T> r, std::span<const T> input);
template <class T, class Isa>
Status cc_bins(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t bins);

}  // namespace algo

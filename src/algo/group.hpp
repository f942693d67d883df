// Category-grouped cross-sectional operators: the percentile rank
// (cc_group_rank) and the z-score (cc_group_zscore) of each value within the
// instruments of its category at its time index.
#pragma once

#include <span>

#include "lib/context.hpp"
#include "lib/error.hpp"

namespace algo {

template <class T, class Isa>
Status cc_group_rank(const Context& ctx, std::span<T> r, std::span<const T> category, std::span<const T> input);
template <class T, class Isa>
Status cc_group_zscore(const Context& ctx, std::span<T> r, std::span<const T> category, std::span<const T> input);

}  // namespace algo

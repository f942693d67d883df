// Cross-sectional z-score: (x - mean) / sample standard deviation per time index.
#pragma once

#include <span>

#include "lib/context.hpp"
#include "lib/error.hpp"

namespace algo {

template <class T, class Isa>
Status cc_zscore(const Context& ctx, std::span<T> r, std::span<const T> input);

}  // namespace algo

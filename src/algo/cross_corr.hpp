// Cross-sectional correlation of two arrays over the instruments of each time
// index, with pairwise deletion: Pearson (cc_corr) and on average ranks
// (cc_corr_rank).
#pragma once

#include <span>

#include "lib/context.hpp"
#include "lib/error.hpp"

namespace algo {

template <class T, class Isa>
Status cc_corr(const Context& ctx, std::span<T> r, std::span<const T> a, std::span<const T> b);
template <class T, class Isa>
Status cc_corr_rank(const Context& ctx, std::span<T> r, std::span<const T> a, std::span<const T> b);

}  // namespace algo

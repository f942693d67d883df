// Cross-sectional statistics: one statistic per time index over all
// instruments, broadcast back to the valid positions; and the two order-based
// standardisations, cc_robust_zscore and cc_winsorize.
#pragma once

#include <span>

#include "lib/context.hpp"
#include "lib/error.hpp"

namespace algo {

// Each function writes into r the statistic of input's cross-section at each valid position and
// returns a Status.
template <class T, class Isa>
Status cc_sum(const Context& ctx, std::span<T> r, std::span<const T> input);
template <class T, class Isa>
Status cc_mean(const Context& ctx, std::span<T> r, std::span<const T> input);
template <class T, class Isa>
Status cc_min(const Context& ctx, std::span<T> r, std::span<const T> input);
template <class T, class Isa>
Status cc_max(const Context& ctx, std::span<T> r, std::span<const T> input);
template <class T, class Isa>
Status cc_stddev(const Context& ctx, std::span<T> r, std::span<const T> input);
template <class T, class Isa>
Status cc_skew(const Context& ctx, std::span<T> r, std::span<const T> input);
template <class T, class Isa>
Status cc_kurt(const Context& ctx, std::span<T> r, std::span<const T> input);
// QuantileBroadcast treats a q outside [0, 1], or a NaN q, as giving all NaN with no error.
template <class T, class Isa>
Status cc_quantile(const Context& ctx, std::span<T> r, std::span<const T> input, T q);
template <class T, class Isa>
Status cc_median(const Context& ctx, std::span<T> r, std::span<const T> input);
// The median of absolute deviations from the median, unscaled; cc_robust_zscore multiplies it by
// 1.4826.
template <class T, class Isa>
Status cc_mad(const Context& ctx, std::span<T> r, std::span<const T> input);
template <class T, class Isa>
Status cc_robust_zscore(const Context& ctx, std::span<T> r, std::span<const T> input);
// Clamps each value to the lo and hi quantiles of its cross-section and rejects any pair outside 0
// <= lo <= hi <= 1.
template <class T, class Isa>
Status cc_winsorize(const Context& ctx, std::span<T> r, std::span<const T> input, T lo, T hi);

}  // namespace algo

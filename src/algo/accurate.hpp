// The accurate path of the moment statistics: the same operators, windows,
// NaN rules and option bits as their published kernels, computed from
// shifted sums (rolling: re-anchored and recomputed from the window once per
// `periods` positions; cross-sections: two passes) with thresholds relative
// to the data's scale. Served by the `_accurate` module, never by `_algo`.
#pragma once

#include <cstdint>
#include <span>

#include "lib/context.hpp"
#include "lib/error.hpp"

namespace algo::accurate {

template <class T, class Isa>
Status ts_var(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T, class Isa>
Status ts_stddev(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T, class Isa>
Status ts_zscore(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T, class Isa>
Status ts_sharpe(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T, class Isa>
Status ts_skewness(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T, class Isa>
Status ts_kurtosis(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);

template <class T, class Isa>
Status cc_stddev(const Context& ctx, std::span<T> r, std::span<const T> input);
template <class T, class Isa>
Status cc_skew(const Context& ctx, std::span<T> r, std::span<const T> input);
template <class T, class Isa>
Status cc_kurt(const Context& ctx, std::span<T> r, std::span<const T> input);
template <class T, class Isa>
Status cc_zscore(const Context& ctx, std::span<T> r, std::span<const T> input);


// Correlation and regression of two inputs over each cross-section's valid
// pairs, from the deviations about the pairs' means (accurate_cross_pairs.cpp).
template <class T, class Isa>
Status cc_corr(const Context& ctx, std::span<T> r, std::span<const T> a, std::span<const T> b);
template <class T, class Isa>
Status cc_intercept(const Context& ctx, std::span<T> r, std::span<const T> y, std::span<const T> x);
template <class T, class Isa>
Status cc_r2(const Context& ctx, std::span<T> r, std::span<const T> y, std::span<const T> x);
template <class T, class Isa>
Status cc_regbeta(const Context& ctx, std::span<T> r, std::span<const T> y, std::span<const T> x);
template <class T, class Isa>
Status cc_regresi(const Context& ctx, std::span<T> r, std::span<const T> y, std::span<const T> x);

}  // namespace algo::accurate

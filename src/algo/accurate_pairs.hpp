// The accurate path of the rolling correlation, covariance and regression
// operators: the same operators, windows, NaN rules and option bits as their
// published kernels, computed from sums of shifted values re-anchored and
// recomputed from the window once per `periods` positions, with thresholds
// relative to the data's scale. Served by the `_accurate` module only.
#pragma once

#include <cstdint>
#include <span>

#include "lib/context.hpp"
#include "lib/error.hpp"

namespace algo::accurate {

template <class T, class Isa>
Status ts_alpha(const Context& ctx, std::span<T> r, std::span<const T> input, std::span<const T> benchmark,
                std::uint64_t periods);
template <class T, class Isa>
Status ts_corr(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods,
               std::uint64_t rank);
template <class T, class Isa>
Status ts_corr2(const Context& ctx, std::span<T> r, std::span<const T> x, std::span<const T> y,
                std::uint64_t periods, std::uint64_t rank);
template <class T, class Isa>
Status ts_cov(const Context& ctx, std::span<T> r, std::span<const T> x, std::span<const T> y, std::uint64_t periods);
template <class T, class Isa>
Status ts_intercept(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T, class Isa>
Status ts_regbeta(const Context& ctx, std::span<T> r, std::span<const T> y, std::span<const T> x,
                  std::uint64_t periods);
template <class T, class Isa>
Status ts_regresi(const Context& ctx, std::span<T> r, std::span<const T> y, std::span<const T> x,
                  std::uint64_t periods);
template <class T, class Isa>
Status ts_slope(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);

}  // namespace algo::accurate

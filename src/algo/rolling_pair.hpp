// Rolling statistics of two series read position by position: correlation,
// covariance, regression slope and residual, Jensen alpha. A pair counts
// when both values are valid.
#pragma once

#include <cstdint>
#include <span>

#include "lib/context.hpp"
#include "lib/error.hpp"

namespace algo {

template <class T, class Isa>
Status ts_corr2(const Context& ctx, std::span<T> r, std::span<const T> x, std::span<const T> y,
                std::uint64_t periods, std::uint64_t rank);
template <class T, class Isa>
Status ts_cov(const Context& ctx, std::span<T> r, std::span<const T> x, std::span<const T> y, std::uint64_t periods);
template <class T, class Isa>
Status ts_regbeta(const Context& ctx, std::span<T> r, std::span<const T> y, std::span<const T> x,
                  std::uint64_t periods);
template <class T, class Isa>
Status ts_regresi(const Context& ctx, std::span<T> r, std::span<const T> y, std::span<const T> x,
                  std::uint64_t periods);
template <class T, class Isa>
Status ts_alpha(const Context& ctx, std::span<T> r, std::span<const T> input, std::span<const T> benchmark,
                std::uint64_t periods);

}  // namespace algo

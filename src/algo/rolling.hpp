// Rolling statistics over the last `periods` positions of each series: one
// window driver, one small accumulator per operator (rolling.cpp,
// rolling_higher.cpp; the window sum is in sum.cpp).
#pragma once

#include <cstdint>
#include <span>

#include "lib/context.hpp"
#include "lib/error.hpp"

namespace algo {

template <class T, class Isa>
Status ts_ma(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T, class Isa>
Status ts_var(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T, class Isa>
Status ts_stddev(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T, class Isa>
Status ts_zscore(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T, class Isa>
Status ts_skewness(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T, class Isa>
Status ts_kurtosis(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T, class Isa>
Status ts_sharpe(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);

}  // namespace algo

// Rolling statistics over the last `periods` positions of each series: one
// window driver, one small accumulator per operator.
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

namespace rolling {

// The window form of ts_sum (periods >= 1, lengths already checked); its
// entry, which also owns the cumulative form, is in sum.hpp.
template <class T>
void window_sum(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);

}  // namespace rolling
}  // namespace algo

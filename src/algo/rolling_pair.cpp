/*
 * Rolling Pearson correlation and covariance of two series, read position by position. Both go
 * through two_series, which checks the three lengths and runs the pair driver with the Corr2 or
 * Cov running-sum accumulator. ts_corr2 with a non-zero rank instead correlates each window's
 * average ranks through rank_corr_pairs.
 */
#include "algo/rolling_pair.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "algo/rolling_pair_acc.hpp"
#include "algo/stats.hpp"

namespace algo {

using pair_acc::two_series;

template <class T, class Isa>
Status ts_corr2(const Context& ctx, std::span<T> r, std::span<const T> x, std::span<const T> y,
                std::uint64_t periods, std::uint64_t rank) {
    if (rank == 0) return two_series<pair_acc::Corr2>(ctx, r, x, y, periods);
    if (auto e = check_lengths(r, x, y)) return e;
    // Periods 0 or 1 give windows of at most one pair, below the two that the rank accumulator
    // needs, so the output is filled with NaN without sliding any window.
    if (periods <= 1) {  // no window holds two pairs
        std::fill(r.begin(), r.end(), kNaN<T>);
        return success;
    }
    rank_corr_pairs<T, Isa>(ctx, r, x, y, periods);
    return success;
}

template <class T, class Isa>
Status ts_cov(const Context& ctx, std::span<T> r, std::span<const T> x, std::span<const T> y, std::uint64_t periods) {
    return two_series<pair_acc::Cov>(ctx, r, x, y, periods);
}

template Status ts_corr2<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::span<const double>, std::uint64_t, std::uint64_t);
template Status ts_corr2<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::span<const float>, std::uint64_t, std::uint64_t);
template Status ts_cov<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::span<const double>, std::uint64_t);
template Status ts_cov<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::span<const float>, std::uint64_t);

}  // namespace algo

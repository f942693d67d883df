/*
 * For each window, orders the (key, value) pairs by key and aggregates the values of the K pairs
 * at the top or bottom of that order, with K = min(periods, ratio_count(periods, ratio)). ts_split
 * validates its arguments and gives window::slide a factory that makes a Split from a capacity.
 * add and remove keep the SortedWindow ordered, so value only reads a contiguous slice.
 */
#include "algo/split.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "algo/drivers/window.hpp"
#include "algo/pairs.hpp"

namespace algo {
namespace {

// The window's pairs in key order (older first among equal keys); the last K
// (descending) or the first K are aggregated in that order.
template <class T>
struct Split {
    static constexpr bool short_windows = false;
    static constexpr std::uint64_t min_count = 1;

    pairs::SortedWindow<T> window;
    std::uint64_t count;  // K
    bool descending;
    std::uint64_t agg;

    Split(std::size_t capacity, std::uint64_t count, bool descending, std::uint64_t agg)
        : window(capacity), count(count),
          descending(descending), agg(agg) {}

    void reset() { window.reset(); }
    void add(std::size_t, T key, T value) { window.insert(key, value); }
    void remove(std::size_t, T key, T) { window.erase(key); }

    T value(std::size_t, std::uint64_t, T, T) {
        const std::size_t n = window.size();
        // m is capped by the pairs actually held. With K = 3 and only 2 pairs, m = 2. Descending
        // takes the last m, so n = 5, m = 2 starts at index 3.
        const std::size_t m = std::size_t(std::min<std::uint64_t>(n, count));
        const pairs::Pair<T>* taken = window.data() + (descending ? n - m : 0);
        if (agg == 0) return pairs::sum_of(taken, m);
        if (agg == 1) return pairs::sum_of(taken, m) / T(m);
        // For agg 2 the sample standard deviation is used, and it is set to 0 for a single pair,
        // where the n − 1 divisor would be zero.
        return m == 1 ? T(0) : pairs::sample_stddev(taken, m);
    }
};

}  // namespace

template <class T, class Isa>
Status ts_split(const Context& ctx, std::span<T> r, std::span<const T> sort, std::span<const T> val,
                std::uint64_t periods, T ratio, std::uint64_t descending, std::uint64_t agg) {
    if (auto e = check_lengths(r, sort, val)) return e;
    // A zero period holds no window, so everything is NaN, and ratio and agg go unchecked.
    if (periods == 0) {
        std::fill(r.begin(), r.end(), kNaN<T>);
        return success;
    }
    if (!(ratio > T(0) && ratio <= T(1)))
        return OperatorError::invalid_parameter("ts_split requires ratio in (0, 1], got " +
                                                pairs::number_text(double(ratio)));
    if (agg > 2)
        return OperatorError::invalid_parameter("ts_split agg must be 0..=2 (sum/avg/std), got " +
                                                std::to_string(agg));
    // min keeps K at or below periods whatever ratio_count returns.
    const std::uint64_t count = std::min(periods, pairs::ratio_count(periods, double(ratio)));
    window::slide(ctx, r, periods,
                  [&](std::size_t capacity) { return Split<T>(capacity, count, descending != 0, agg); }, sort, val);
    return success;
}

template Status ts_split<double, isa::Target>(const Context&, std::span<double>, std::span<const double>,
                                              std::span<const double>, std::uint64_t, double, std::uint64_t,
                                              std::uint64_t);
template Status ts_split<float, isa::Target>(const Context&, std::span<float>, std::span<const float>,
                                             std::span<const float>, std::uint64_t, float, std::uint64_t,
                                             std::uint64_t);

}  // namespace algo

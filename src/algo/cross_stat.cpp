/*
 * Computes one statistic per time index over the valid values of every instrument and writes it
 * back to that time index's valid positions. Each statistic is a policy that frame::run_cross
 * drives block by block. A policy gives block_len, a scratch() factory that takes (groups, len),
 * and run(). run() fills per-time-index scratch arrays from a TimeBlock, then frame::write_block
 * reads those arrays to produce the output lanes. Moment statistics come from power sums, min and
 * max from a lane-wise scan over instruments, and order statistics from a ValidTile of valid
 * values that they sort or select in place.
 */
#include "algo/cross_stat.hpp"

#include <cmath>
#include <cstdint>

#include "algo/drivers/cross.hpp"
#include "algo/internal.hpp"
#include "algo/moments.hpp"

namespace algo {
namespace {

using frame::TimeBlock;

template <class T>
using Lanes = frame::Lanes<T>;
template <class T>
using V = typename Lanes<T>::V;
template <class T>
using Mask = typename Lanes<T>::M;

// The value of a per-time-index scratch array for the lanes at k.
template <class T>
V<T> lanes_at(const T* a, std::size_t k) {
    return Lanes<T>::template load<V<T>>(a + k);
}

// A statistic of the count and power sums of each cross-section, broadcast to
// its valid positions. stat(n, S) gets S[0] = S1 .. S[Degree - 1].
template <class T, int Degree, class Stat>
struct MomentBroadcast {
    using Sums = frame::PowerSums<T, Degree>;
    // Each per-time-index array is sized to the most time indices the power sums hold, so a
    // block's len must not exceed Sums::kMax.
    static constexpr std::size_t block_len = Sums::kMax;
    Stat stat;

    struct Scratch {
        Sums sums;
        T s[block_len];
    };
    // Fixed-size arrays only, so the group count and length are ignored.
    Scratch scratch(std::size_t, std::size_t) { return Scratch{}; }

    void run(const TimeBlock<T>& b, Scratch& sc) {
        // Fills the counts n[k] and the sums s[d][k] for each time index k of the block; stat
        // reads them below.
        sc.sums.accumulate(b);
        for (std::size_t k = 0; k < b.len; ++k) {
            T S[Degree];
            // The first Degree sums at k are copied into S, so stat sees S[0] = S1, S[1] = S2, and
            // so on.
            for (int d = 0; d < Degree; ++d) S[d] = sc.sums.s[d][k];
            sc.s[k] = stat(std::uint64_t(sc.sums.n[k]), S);
        }
        // The input lanes are ignored: every position at k gets the same broadcast value from the
        // scratch array.
        frame::write_block(b, [&](std::size_t k, V<T>) { return lanes_at(sc.s, k); });
    }
};

template <class T, int Degree, class Stat>
Status moment_kernel(const Context& ctx, std::span<T> r, std::span<const T> input, Stat stat) {
    MomentBroadcast<T, Degree, Stat> policy{stat};
    return frame::run_cross(ctx, policy, r, input);
}

// The smallest (or largest) valid value: the first valid value in ascending
// instrument order starts it and only a strictly smaller (larger) one
// replaces it, so of equal values (−0 and +0) the first one stays.
template <class T, bool Largest>
struct Extreme {
    static constexpr std::size_t block_len = frame::kBlockLen;
    struct Scratch {
        T m[block_len];
    };
    Scratch scratch(std::size_t, std::size_t) { return Scratch{}; }

    void run(const TimeBlock<T>& b, Scratch& sc) {
        using L = Lanes<T>;
        // The minimum or maximum is rebuilt from NaN at each block, so a Scratch reused across
        // blocks carries nothing over.
        std::fill(sc.m, sc.m + block_len, kNaN<T>);
        for (std::size_t g = 0; g < b.groups; ++g) {
            // Group g's values for this block start g * stride elements past the first input row.
            const T* x = b.in[0] + g * b.stride;
            frame::prefetch_ahead<false>(b, g);
            frame::for_each_lanes<T>(b.len, [&](std::size_t k, std::size_t m) {
                const V<T> v = L::template load<V<T>>(x + k, m);
                const V<T> cur = lanes_at(sc.m, k);
                // Example for the minimum, with values 3, NaN, 1 in instrument order: the start is
                // NaN, so 3 replaces it; NaN < 3 is false, so 3 stays; then 1 < 3, which gives 1.
                const Mask<T> better = Largest ? v > cur : v < cur;
                // A NaN v never replaces; a NaN cur (nothing valid yet) always does.
                L::store(sc.m + k, L::select(better | (cur != cur), v, cur));
            });
        }
        frame::write_block(b, [&](std::size_t k, V<T>) { return lanes_at(sc.m, k); });
    }
};

// A statistic of the valid values of each cross-section, in ascending
// instrument order, broadcast to its valid positions. stat(v, n) may reorder
// and overwrite the list.
template <class T, class Stat>
struct OrderBroadcast {
    static constexpr std::size_t block_len = frame::kBlockLen;
    Stat stat;

    struct Scratch {
        frame::ValidTile<T> tile;
        T s[block_len];
    };
    // The tile is sized by groups and len so that each time index can hold every instrument's
    // value.
    Scratch scratch(std::size_t groups, std::size_t len) { return Scratch{frame::ValidTile<T>(groups, len), {}}; }

    void run(const TimeBlock<T>& b, Scratch& sc) {
        // For each time index k, v points to its n valid values; stat may reorder or overwrite
        // them.
        sc.tile.for_each(b, [&](std::size_t k, T* v, std::size_t n) { sc.s[k] = stat(v, n); });
        frame::write_block(b, [&](std::size_t k, V<T>) { return lanes_at(sc.s, k); });
    }
};

template <class T, class Stat>
struct QuantileBroadcast : OrderBroadcast<T, Stat> {
    // q is kept beside the stat, which holds its own copy, so that defined() can test it.
    T q;
    // Out of range or NaN: the whole result is NaN, and that is no error.
    bool defined() const { return q >= T(0) && q <= T(1); }
};

template <class T>
Status quantile_kernel(const Context& ctx, std::span<T> r, std::span<const T> input, T q) {
    auto stat = [q](T* v, std::size_t n) { return interpolated_quantile(v, n, q); };
    QuantileBroadcast<T, decltype(stat)> policy{{stat}, q};
    return frame::run_cross(ctx, policy, r, input);
}

// Median m of the n valid values at v and, in the same list, the median of
// their absolute deviations from m. A median that is not finite makes it
// NaN: some deviations would be ∞ − ∞ = NaN, which a sort cannot place, and
// the result would depend on where they ended up. (The robust z-scores of
// such a cross-section are NaN in any case: ±∞ / ∞ or NaN / S.)
template <class T>
T median_abs_deviation(T* v, std::size_t n, T& median) {
    // Example: for 1, 2, 4 the median is 2, the deviations 1, 0, 2, and their median 1.
    median = interpolated_quantile(v, n, T(0.5));
    // median keeps the non-finite value here; only the return value is NaN.
    if (!std::isfinite(median)) return kNaN<T>;
    // Overwrites the caller's list in place, so the values at v are deviations after the call.
    for (std::size_t i = 0; i < n; ++i) v[i] = std::abs(v[i] - median);
    return interpolated_quantile(v, n, T(0.5));
}

// All ones in lanes where a per-time-index flag is set, as lane masks load.
template <class T>
using Flag = std::make_signed_t<frame::Count<T>>;

template <class T>
struct RobustZscore {
    static constexpr std::size_t block_len = frame::kBlockLen;
    struct Scratch {
        frame::ValidTile<T> tile;
        T median[block_len];
        T scale[block_len];
        Flag<T> zero[block_len];  // the scale is below ε: 0 at every valid position
    };
    Scratch scratch(std::size_t groups, std::size_t len) { return Scratch{frame::ValidTile<T>(groups, len), {}, {}, {}}; }

    void run(const TimeBlock<T>& b, Scratch& sc) {
        sc.tile.for_each(b, [&](std::size_t k, T* v, std::size_t n) {
            T m;
            const T d = median_abs_deviation(v, n, m);
            const T s = d * T(1.4826);
            // A NaN deviation also makes the median NaN, so every z-score at that time index comes
            // out NaN.
            sc.median[k] = d == d ? m : kNaN<T>;
            sc.scale[k] = s;
            // -1 has all bits set, so when loaded as a lane mask the flagged lanes are all ones.
            sc.zero[k] = std::abs(s) < kEps<T> ? -1 : 0;
        });
        frame::write_block(b, [&](std::size_t k, V<T> x) {
            const Mask<T> zero = Lanes<T>::template load<Mask<T>>(sc.zero + k);
            // Example: for 1, 2, 4 the median is 2 and the scale is 1 * 1.4826, so x = 4 gives (4
            // - 2) / 1.4826 ≈ 1.349. For 5, 5, 5 the scale is 0, below ε, so each position gets 0
            // instead of 0 / 0.
            return Lanes<T>::select(zero, V<T>{}, (x - lanes_at(sc.median, k)) / lanes_at(sc.scale, k));
        });
    }
};

template <class T>
struct Winsorize {
    static constexpr std::size_t block_len = frame::kBlockLen;
    T lo, hi;
    // The kernel name goes into the error message.
    const char* kernel;

    Status check() const {
        // A NaN lo or hi fails each comparison and is rejected. Example: 0.05 and 0.95 pass; 0.6
        // and 0.4 fail.
        if (lo >= T(0) && lo <= hi && hi <= T(1)) return success;
        return OperatorError::invalid_parameter(std::string(kernel) + " requires 0 <= lo <= hi <= 1");
    }

    struct Scratch {
        frame::ValidTile<T> tile;
        T low[block_len];
        T high[block_len];
    };
    Scratch scratch(std::size_t groups, std::size_t len) { return Scratch{frame::ValidTile<T>(groups, len), {}, {}}; }

    void run(const TimeBlock<T>& b, Scratch& sc) {
        sc.tile.for_each(b, [&](std::size_t k, T* v, std::size_t n) {
            sc.low[k] = interpolated_quantile(v, n, lo);
            // The first quantile call may have reordered v; the second works on the list as it is
            // left.
            sc.high[k] = interpolated_quantile(v, n, hi);
        });
        // The lower bound is tested first.
        frame::write_block(b, [&](std::size_t k, V<T> x) {
            const V<T> a = lanes_at(sc.low, k), c = lanes_at(sc.high, k);
            // Example with bounds 1 and 9: x = 0 becomes 1, 12 becomes 9, and 5 stays. A NaN x
            // fails both comparisons and stays NaN.
            return Lanes<T>::select(a > x, a, Lanes<T>::select(c < x, c, x));
        });
    }
};

}  // namespace

template <class T, class Isa>
Status cc_sum(const Context& ctx, std::span<T> r, std::span<const T> input) {
    // An empty cross-section gives NaN, not 0.
    return moment_kernel<T, 1>(ctx, r, input,
                               [](std::uint64_t n, const T* S) { return n >= 1 ? S[0] : kNaN<T>; });
}

template <class T, class Isa>
Status cc_mean(const Context& ctx, std::span<T> r, std::span<const T> input) {
    return moment_kernel<T, 1>(ctx, r, input,
                               [](std::uint64_t n, const T* S) { return n >= 1 ? S[0] / T(n) : kNaN<T>; });
}

template <class T, class Isa>
Status cc_min(const Context& ctx, std::span<T> r, std::span<const T> input) {
    Extreme<T, false> policy;
    return frame::run_cross(ctx, policy, r, input);
}

template <class T, class Isa>
Status cc_max(const Context& ctx, std::span<T> r, std::span<const T> input) {
    Extreme<T, true> policy;
    return frame::run_cross(ctx, policy, r, input);
}

template <class T, class Isa>
Status cc_stddev(const Context& ctx, std::span<T> r, std::span<const T> input) {
    return moment_kernel<T, 2>(ctx, r, input, [](std::uint64_t n, const T* S) {
        // The minimum counts rise with the degree: 2 for stddev, 3 for skew, 4 for kurtosis.
        // Smaller cross-sections give NaN.
        return n >= 2 ? moments::cross_stddev(T(n), S[0], S[1]) : kNaN<T>;
    });
}

template <class T, class Isa>
Status cc_skew(const Context& ctx, std::span<T> r, std::span<const T> input) {
    return moment_kernel<T, 3>(ctx, r, input, [](std::uint64_t n, const T* S) {
        return n >= 3 ? moments::skewness(T(n), S[0], S[1], S[2]) : kNaN<T>;
    });
}

template <class T, class Isa>
Status cc_kurt(const Context& ctx, std::span<T> r, std::span<const T> input) {
    return moment_kernel<T, 4>(ctx, r, input, [](std::uint64_t n, const T* S) {
        return n >= 4 ? moments::cross_kurtosis(T(n), S[0], S[1], S[2], S[3]) : kNaN<T>;
    });
}

template <class T, class Isa>
Status cc_quantile(const Context& ctx, std::span<T> r, std::span<const T> input, T q) {
    return quantile_kernel(ctx, r, input, q);
}

template <class T, class Isa>
Status cc_median(const Context& ctx, std::span<T> r, std::span<const T> input) {
    return quantile_kernel(ctx, r, input, T(0.5));
}

template <class T, class Isa>
Status cc_mad(const Context& ctx, std::span<T> r, std::span<const T> input) {
    auto stat = [](T* v, std::size_t n) {
        T m;
        // The median is computed along the way and discarded.
        return median_abs_deviation(v, n, m);
    };
    OrderBroadcast<T, decltype(stat)> policy{stat};
    return frame::run_cross(ctx, policy, r, input);
}

template <class T, class Isa>
Status cc_robust_zscore(const Context& ctx, std::span<T> r, std::span<const T> input) {
    RobustZscore<T> policy;
    return frame::run_cross(ctx, policy, r, input);
}

template <class T, class Isa>
Status cc_winsorize(const Context& ctx, std::span<T> r, std::span<const T> input, T lo, T hi) {
    // ctx.kernel names the kernel in check()'s error message.
    Winsorize<T> policy{lo, hi, ctx.kernel};
    return frame::run_cross(ctx, policy, r, input);
}

// Only these double and float instantiations, with isa::Target, are compiled here.
template Status cc_sum<double, isa::Target>(const Context&, std::span<double>, std::span<const double>);
template Status cc_mean<double, isa::Target>(const Context&, std::span<double>, std::span<const double>);
template Status cc_min<double, isa::Target>(const Context&, std::span<double>, std::span<const double>);
template Status cc_max<double, isa::Target>(const Context&, std::span<double>, std::span<const double>);
template Status cc_stddev<double, isa::Target>(const Context&, std::span<double>, std::span<const double>);
template Status cc_skew<double, isa::Target>(const Context&, std::span<double>, std::span<const double>);
template Status cc_kurt<double, isa::Target>(const Context&, std::span<double>, std::span<const double>);
template Status cc_quantile<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, double);
template Status cc_median<double, isa::Target>(const Context&, std::span<double>, std::span<const double>);
template Status cc_mad<double, isa::Target>(const Context&, std::span<double>, std::span<const double>);
template Status cc_robust_zscore<double, isa::Target>(const Context&, std::span<double>, std::span<const double>);
template Status cc_winsorize<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, double, double);

template Status cc_sum<float, isa::Target>(const Context&, std::span<float>, std::span<const float>);
template Status cc_mean<float, isa::Target>(const Context&, std::span<float>, std::span<const float>);
template Status cc_min<float, isa::Target>(const Context&, std::span<float>, std::span<const float>);
template Status cc_max<float, isa::Target>(const Context&, std::span<float>, std::span<const float>);
template Status cc_stddev<float, isa::Target>(const Context&, std::span<float>, std::span<const float>);
template Status cc_skew<float, isa::Target>(const Context&, std::span<float>, std::span<const float>);
template Status cc_kurt<float, isa::Target>(const Context&, std::span<float>, std::span<const float>);
template Status cc_quantile<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, float);
template Status cc_median<float, isa::Target>(const Context&, std::span<float>, std::span<const float>);
template Status cc_mad<float, isa::Target>(const Context&, std::span<float>, std::span<const float>);
template Status cc_robust_zscore<float, isa::Target>(const Context&, std::span<float>, std::span<const float>);
template Status cc_winsorize<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, float, float);

}  // namespace algo

#include "algo/misc.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "algo/drivers/frame.hpp"
#include "algo/drivers/lanes.hpp"
#include "algo/monotonic.hpp"

namespace algo {
namespace {

// d^k as a chain of k factors, d * d * ... * d from the left. Once a factor
// leaves the chain's magnitude as it was, every later one does too (rounding
// does not see the sign), so the factors still to come change only its sign
// and a huge k does not cost k multiplications. Stuck points are ±0, ±inf,
// ±1, and also subnormals that |d| < 1 rounds back to themselves (0.9 stops
// at 5 times the smallest float64 subnormal, never reaching 0).
template <class T>
T power(T d, std::uint64_t k) {
    T p = d;
    for (std::uint64_t i = 1; i < k; ++i) {
        const T before = std::abs(p);
        p *= d;
        if (i >= 64) [[unlikely]] {
            const T a = std::abs(p);
            if (a == before || a != a) {
                const bool flip = d < T(0) && ((k - 1 - i) & 1);
                return flip ? -p : p;
            }
        }
    }
    return p;
}

// The window of one position: its mean, then the mean of the k-th powers of
// the deviations from it.
template <class T>
void moment_at(T* out, const T* in, std::size_t j, std::uint64_t periods, std::uint64_t k, std::uint64_t flags) {
    if (in[j] != in[j]) return;
    const std::size_t s = (j + 1 > periods) ? std::size_t(j + 1 - periods) : 0;
    T sum = 0;
    std::uint64_t n = 0;
    for (std::size_t i = s; i <= j; ++i) {
        const T v = in[i];
        if (v == v) {
            sum += v;
            ++n;
        }
    }
    const std::uint64_t width = j - s + 1;
    if (n < 2 || !admit_window(width, periods, width - n, flags, false)) return;
    const T tn = T(n);
    const T mean = sum / tn;
    T acc = 0;
    for (std::size_t i = s; i <= j; ++i) {
        const T v = in[i];
        if (v == v) acc += power(v - mean, k);
    }
    out[j] = acc / tn;
}

// Positions computed together: each has its own sums, built in the same order
// as moment_at builds them, so the lanes only share the loads. A NaN adds +0,
// which leaves a sum that starts at +0 unchanged.
inline constexpr std::size_t kSpread = 8;

// Positions j0 .. j0 + kSpread - 1, all with full windows; k small.
template <class T>
void moment_spread(T* out, const T* in, std::size_t j0, std::uint64_t periods, std::uint64_t k,
                   std::uint64_t flags) {
    constexpr std::size_t W = kSpread;
    const T* base = in + (j0 + 1 - periods);
    using Count = lanes::Count<T>;
    T sum[W] = {};
    Count count[W] = {};
    for (std::size_t i = 0; i < periods; ++i) {
        for (std::size_t l = 0; l < W; ++l) {
            const T v = base[i + l];
            const bool valid = v == v;
            sum[l] += valid ? v : T(0);
            count[l] += valid ? Count(1) : Count(0);
        }
    }
    T tn[W], mean[W];
    bool any = false;
    bool ok[W];
    for (std::size_t l = 0; l < W; ++l) {
        const T x = in[j0 + l];
        ok[l] = x == x && count[l] >= 2 && admit_window(periods, periods, periods - count[l], flags, false);
        any |= ok[l];
        tn[l] = T(count[l]);
        mean[l] = sum[l] / tn[l];
    }
    if (!any) return;
    T acc[W] = {};
    for (std::size_t i = 0; i < periods; ++i) {
        T d[W], p[W];
        for (std::size_t l = 0; l < W; ++l) {
            d[l] = base[i + l] - mean[l];
            p[l] = d[l];
        }
        for (std::uint64_t t = 1; t < k; ++t)
            for (std::size_t l = 0; l < W; ++l) p[l] *= d[l];
        for (std::size_t l = 0; l < W; ++l) {
            const T v = base[i + l];
            acc[l] += v == v ? p[l] : T(0);
        }
    }
    for (std::size_t l = 0; l < W; ++l)
        if (ok[l]) out[j0 + l] = acc[l] / tn[l];
}

// One series: every window recomputed from its own values.
template <class T>
void moment(T* out, const T* in, std::size_t len, std::uint64_t periods, std::uint64_t k, std::uint64_t flags) {
    std::fill(out, out + len, kNaN<T>);
    std::size_t j = 0;
    if (k <= 64 && periods <= len && periods < (std::uint64_t(1) << 31)) {
        for (; j + 1 < periods; ++j) moment_at(out, in, j, periods, k, flags);
        for (; j + kSpread <= len; j += kSpread) moment_spread(out, in, j, periods, k, flags);
    }
    for (; j < len; ++j) moment_at(out, in, j, periods, k, flags);
}

// Positions whose weighted sums are formed side by side, each in its own
// order, in vectors of the build's width: enough independent chains of
// additions to hide their latency (two adders, four cycles each).
inline constexpr std::size_t kDelayChains = 8;

// Weights k, k - 1, ..., 1 on input[t - 1], input[t - 2], ..., input[t - k],
// summed in that order. A NaN among them makes the sum NaN, as stopping at it
// would leave the position NaN.
template <class T>
void weighted_delay(T* out, const T* in, std::size_t len, std::uint64_t k, T total) {
    constexpr std::size_t W = isa::Target::vector_bytes / sizeof(T);
    constexpr std::size_t K = kDelayChains, kSpread = K * W;
    using V = lanes::Vec<T, W>;
    if (k >= len) {
        std::fill(out, out + len, kNaN<T>);
        return;
    }
    std::fill(out, out + k, kNaN<T>);
    // K vectors of positions from t on. Every position's sum runs in its own
    // order whatever the group, so groups may overlap.
    const auto group = [&]<std::size_t G>(std::size_t t) {
        V acc[G] = {};
        for (std::uint64_t l = 1; l <= k; ++l) {
            const V w = lanes::splat<V>(T(k - l + 1));
            const T* from = in + (t - l);
            for (std::size_t i = 0; i < G; ++i) acc[i] += w * lanes::load<V>(from + i * W);
        }
        for (std::size_t i = 0; i < G; ++i)
            lanes::store(out + t + i * W, acc[i] == acc[i] ? acc[i] / total : lanes::splat<V>(kNaN<T>));
    };
    std::size_t t = std::size_t(k);
    if (len - t >= kSpread) {
        for (; t + kSpread <= len; t += kSpread) group.template operator()<K>(t);
        // The positions left over, in one more group that ends at the last.
        if (t < len) group.template operator()<K>(len - kSpread);
        return;
    }
    for (; t + W <= len; t += W) group.template operator()<1>(t);
    for (; t < len; ++t) {
        T acc = 0;
        for (std::uint64_t l = 1; l <= k; ++l) acc += T(k - l + 1) * in[t - l];
        out[t] = acc == acc ? acc / total : kNaN<T>;
    }
}

}  // namespace

template <class T, class Isa>
Status ts_min_max_diff(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    if (auto e = check_lengths(r, input)) return e;
    if (periods == 0) {
        std::fill(r.begin(), r.end(), kNaN<T>);
        return success;
    }
    using Agg = monotonic::Range<T>;
    monotonic::slide_blocked<monotonic::RangeBlocks<T>>(ctx, r, periods, [](std::size_t capacity) {
        return Agg{monotonic::Queue<T, monotonic::Highest>(capacity), monotonic::Queue<T, monotonic::Lowest>(capacity)};
    }, input);
    return success;
}

template <class T, class Isa>
Status ts_weighted_delay(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    if (auto e = check_lengths(r, input)) return e;
    if (periods == 0) {
        std::fill(r.begin(), r.end(), kNaN<T>);
        return success;
    }
    const T total = T((periods * (periods + 1)) / 2);
    frame::for_each_series(ctx, r.size(), [&](std::size_t b, std::size_t len) {
        weighted_delay(r.data() + b, input.data() + b, len, periods, total);
    });
    return success;
}

template <class T, class Isa>
Status ts_moment(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods,
                 std::uint64_t k) {
    if (auto e = check_lengths(r, input)) return e;
    if (periods == 0 || k == 0) {
        std::fill(r.begin(), r.end(), kNaN<T>);
        return success;
    }
    const std::uint64_t flags = ctx.flags;
    frame::for_each_series(ctx, r.size(), [&](std::size_t b, std::size_t len) {
        moment(r.data() + b, input.data() + b, len, periods, k, flags);
    });
    return success;
}

template Status ts_moment<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t,
                                  std::uint64_t);
template Status ts_moment<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t,
                                 std::uint64_t);

template Status ts_min_max_diff<double, isa::Target>(const Context&, std::span<double>, std::span<const double>,
                                                     std::uint64_t);
template Status ts_min_max_diff<float, isa::Target>(const Context&, std::span<float>, std::span<const float>,
                                                    std::uint64_t);
template Status ts_weighted_delay<double, isa::Target>(const Context&, std::span<double>, std::span<const double>,
                                                       std::uint64_t);
template Status ts_weighted_delay<float, isa::Target>(const Context&, std::span<float>, std::span<const float>,
                                                      std::uint64_t);

}  // namespace algo

// Accurate cross-sectional moments in two passes over each block of time
// indexes: the mean first, then the sums of deviations from it (D1, the
// rounding of the mean, corrects the rest); a third pass writes. Blocks are
// short enough for the second pass to find them in the core's cache.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <type_traits>

#include "algo/accurate.hpp"
#include "algo/central.hpp"
#include "algo/drivers/cross.hpp"

namespace algo::accurate {
namespace {

using frame::TimeBlock;

// Time indexes per block: rows of 1 KB, long enough for the hardware to
// stream them, while a block of 2000 instruments (2 MB) is still mostly in
// the core's second-level cache when the second pass comes back to it.
template <class T>
inline constexpr std::size_t kBlock = 1024 / sizeof(T);

template <class T, int Degree>
struct Deviations {
    using L = frame::Lanes<T>;
    using V = typename L::V;
    using M = typename L::M;
    using C = typename L::C;
    // float32 cubes and fourth powers leave the type's range from values near
    // 1e12 and 1e9 on (traded amounts): such cross-sections take their
    // deviations scaled by a power of two that brings the largest near 1.
    // Skewness and kurtosis do not change under it, bit for bit, as every
    // term scales exactly; cross-sections of smaller values are not touched.
    static constexpr bool scales = std::is_same_v<T, float> && Degree >= 3;
    frame::Count<T> n[kBlock<T>];
    T mean[kBlock<T>];
    T d[Degree][kBlock<T>];
    T largest[scales ? kBlock<T> : 1];  // the largest magnitude of a valid value
    T scale[scales ? kBlock<T> : 1];

    void accumulate(const TimeBlock<T>& b) {
        std::fill(n, n + kBlock<T>, frame::Count<T>(0));
        std::fill(mean, mean + kBlock<T>, T(0));
        for (int q = 0; q < Degree; ++q) std::fill(d[q], d[q] + kBlock<T>, T(0));
        if constexpr (scales) std::fill(largest, largest + kBlock<T>, T(0));
        // Every valid value of the block, row by row: f(k, v, ok) at the lanes
        // of time indexes k, ok the lanes whose value v is valid.
        const auto rows = [&](auto&& f) {
            for (std::size_t g = 0; g < b.groups; ++g) {
                const T* x = b.in[0] + g * b.stride;
                frame::prefetch_ahead<false>(b, g);
                frame::for_each_lanes<T>(b.len, [&](std::size_t k, std::size_t m) {
                    const V v = L::template load<V>(x + k, m);
                    f(k, v, L::valid(v));
                });
            }
        };
        // Pass 1: count and sum.
        rows([&](std::size_t k, V v, M ok) {
            L::store(n + k, L::template load<C>(n + k) - (C)ok);
            L::store(mean + k, L::template load<V>(mean + k) + (V)((M)v & ok));
            if constexpr (scales) {
                const V a = lanes::magnitude((V)((M)v & ok)), top = L::template load<V>(largest + k);
                L::store(largest + k, L::select(a > top, a, top));
            }
        });
        for (std::size_t k = 0; k < b.len; ++k) mean[k] = mean[k] / T(n[k]);
        bool scaled = false;
        if constexpr (scales) {
            for (std::size_t k = 0; k < b.len; ++k) {
                const bool big = largest[k] > T(0x1p24) && std::isfinite(largest[k]);
                scale[k] = big ? std::ldexp(T(1), -std::ilogb(largest[k])) : T(1);
                scaled |= big;
            }
        }
        // Pass 2: powers of the deviations from that mean.
        const auto deviations = [&]<bool Scaled>() {
            rows([&](std::size_t k, V v, M ok) {
                V e = (V)((M)(v - L::template load<V>(mean + k)) & ok);
                if constexpr (Scaled) e = e * L::template load<V>(scale + k);
                const V e2 = e * e;
                L::store(d[0] + k, L::template load<V>(d[0] + k) + e);
                L::store(d[1] + k, L::template load<V>(d[1] + k) + e2);
                if constexpr (Degree >= 3) L::store(d[2] + k, L::template load<V>(d[2] + k) + e * e2);
                if constexpr (Degree >= 4) L::store(d[3] + k, L::template load<V>(d[3] + k) + e2 * e2);
            });
        };
        if (scales && scaled) deviations.template operator()<scales>();
        else deviations.template operator()<false>();
    }
};

template <class T>
using V = typename frame::Lanes<T>::V;

// A statistic of the count and centred sums of each cross-section, broadcast
// to its valid positions. stat(n, D) gets D[0] = D1 .. D[Degree - 1].
template <class T, int Degree, class Stat>
struct Broadcast {
    static constexpr std::size_t block_len = kBlock<T>;
    Stat stat;
    struct Scratch {
        Deviations<T, Degree> sums;
        T s[kBlock<T> + frame::Lanes<T>::width];
    };
    Scratch scratch(std::size_t, std::size_t) { return Scratch{}; }

    void run(const TimeBlock<T>& b, Scratch& sc) {
        sc.sums.accumulate(b);
        for (std::size_t k = 0; k < b.len; ++k) {
            T D[Degree];
            for (int q = 0; q < Degree; ++q) D[q] = sc.sums.d[q][k];
            sc.s[k] = stat(std::uint64_t(sc.sums.n[k]), D);
        }
        frame::write_block(b, [&](std::size_t k, V<T>) {
            return frame::Lanes<T>::template load<V<T>>(sc.s + k);
        });
    }
};

template <class T, int Degree, class Stat>
Status broadcast(const Context& ctx, std::span<T> r, std::span<const T> input, Stat stat) {
    Broadcast<T, Degree, Stat> policy{stat};
    return frame::run_cross(ctx, policy, r, input);
}

// (x - mean) / sample standard deviation at every valid position.
template <class T>
struct Zscore {
    using L = frame::Lanes<T>;
    using M = typename L::M;
    static constexpr std::size_t block_len = kBlock<T>;
    static constexpr std::size_t pad = L::width;
    struct Scratch {
        Deviations<T, 2> sums;
        T mean[kBlock<T> + pad];  // the corrected mean
        T sd[kBlock<T> + pad];
        std::make_signed_t<frame::Count<T>> zero[kBlock<T> + pad];  // all ones: 0 at every valid position
    };
    Scratch scratch(std::size_t, std::size_t) { return Scratch{}; }

    void run(const TimeBlock<T>& b, Scratch& sc) {
        sc.sums.accumulate(b);
        for (std::size_t k = 0; k < b.len; ++k) {
            const auto count = sc.sums.n[k];
            const T n = T(count);
            const T d1 = sc.sums.d[0][k], d2 = sc.sums.d[1][k];
            const central::Centred<T> c = central::centre(n, d1, d2);
            sc.zero[k] = count > 1 && c.flat(d2) ? -1 : 0;
            sc.mean[k] = count > 1 ? sc.sums.mean[k] + c.mu : kNaN<T>;
            sc.sd[k] = count > 1 ? std::sqrt(c.m2 / (n - T(1))) : kNaN<T>;
        }
        // x - mean is exact for x near the mean, where it matters.
        frame::write_block(b, [&](std::size_t k, V<T> x) {
            const V<T> z = (x - L::template load<V<T>>(sc.mean + k)) / L::template load<V<T>>(sc.sd + k);
            return L::select(L::template load<M>(sc.zero + k), V<T>{}, z);
        });
    }
};

}  // namespace

template <class T, class Isa>
Status cc_stddev(const Context& ctx, std::span<T> r, std::span<const T> input) {
    return broadcast<T, 2>(ctx, r, input, [](std::uint64_t n, const T* D) {
        return n >= 2 ? central::stddev(T(n), D[0], D[1]) : kNaN<T>;
    });
}

template <class T, class Isa>
Status cc_skew(const Context& ctx, std::span<T> r, std::span<const T> input) {
    return broadcast<T, 3>(ctx, r, input, [](std::uint64_t n, const T* D) {
        return n >= 3 ? central::skewness(T(n), D[0], D[1], D[2]) : kNaN<T>;
    });
}

template <class T, class Isa>
Status cc_kurt(const Context& ctx, std::span<T> r, std::span<const T> input) {
    return broadcast<T, 4>(ctx, r, input, [](std::uint64_t n, const T* D) {
        return n >= 4 ? central::kurtosis(T(n), D[0], D[1], D[2], D[3]) : kNaN<T>;
    });
}

template <class T, class Isa>
Status cc_zscore(const Context& ctx, std::span<T> r, std::span<const T> input) {
    Zscore<T> policy;
    return frame::run_cross(ctx, policy, r, input);
}

template Status cc_stddev<double, isa::Target>(const Context&, std::span<double>, std::span<const double>);
template Status cc_stddev<float, isa::Target>(const Context&, std::span<float>, std::span<const float>);
template Status cc_skew<double, isa::Target>(const Context&, std::span<double>, std::span<const double>);
template Status cc_skew<float, isa::Target>(const Context&, std::span<float>, std::span<const float>);
template Status cc_kurt<double, isa::Target>(const Context&, std::span<double>, std::span<const double>);
template Status cc_kurt<float, isa::Target>(const Context&, std::span<float>, std::span<const float>);
template Status cc_zscore<double, isa::Target>(const Context&, std::span<double>, std::span<const double>);
template Status cc_zscore<float, isa::Target>(const Context&, std::span<float>, std::span<const float>);

}  // namespace algo::accurate

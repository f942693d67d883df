// The accumulators of the two-input rolling operators on the pair driver
// (drivers/pairs.hpp), shared by rolling_pair.cpp (ts_corr2, ts_cov) and
// rolling_pair_reg.cpp (ts_regbeta, ts_regresi, ts_alpha): two sources, so
// that each compiles in reasonable time.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

#include "algo/drivers/pairs.hpp"
#include "algo/moments.hpp"

namespace algo::pair_acc {
namespace {

// Plain running sums of the valid pairs (a, b) of a window: Σa, Σb, Σa², Σb²,
// Σab, of which each operator keeps those it reads (AA: Σa², BB: Σb²).
template <class T, class V, bool AA, bool BB>
struct PairSums {
    static constexpr int inputs = 2;
    static constexpr std::uint64_t min_count = 2;
    static constexpr bool short_windows = false;
    V s[5]{};  // Σa, Σb, Σa², Σb², Σab

    void add(V, V a, V b) {
        s[0] += a;
        s[1] += b;
        if constexpr (AA) s[2] += a * a;
        if constexpr (BB) s[3] += b * b;
        s[4] += a * b;
    }
    void remove(V, V a, V b) {
        s[0] -= a;
        s[1] -= b;
        if constexpr (AA) s[2] -= a * a;
        if constexpr (BB) s[3] -= b * b;
        s[4] -= a * b;
    }
    // The terms that an infinite value of a valid pair makes.
    void add_infinite(T, T a, T b) {
        const bool ia = std::abs(a) > std::numeric_limits<T>::max();
        const bool ib = std::abs(b) > std::numeric_limits<T>::max();
        if (ia) {
            s[0] += a;
            if constexpr (AA) s[2] += a * a;
        }
        if (ib) {
            s[1] += b;
            if constexpr (BB) s[3] += b * b;
        }
        s[4] += a * b;
    }
};

template <class V>
V nan_unless(auto keep, V value) {
    using T = lanes::Elem<V>;
    return keep ? value : lanes::splat<V>(kNaN<T>);
}

// a = x, b = y: (Sxy − Sx·Sy/N) / (N − 1).
template <class T, class V>
struct Cov : PairSums<T, V, false, false> {
    V value(V n, V, V) const {
        const auto& s = this->s;
        return (s[4] - (s[0] * s[1]) / n) / (n - T(1));
    }
};

// a = x, b = y: the clamped variances, NaN unless the root of their product
// is above ε.
template <class T, class V>
struct Corr2 : PairSums<T, V, true, true> {
    V value(V n, V, V) const {
        const auto& s = this->s;
        const V va = moments::non_negative(s[2] - (s[0] * s[0]) / n);
        const V vb = moments::non_negative(s[3] - (s[1] * s[1]) / n);
        const V d = lanes::root(va * vb);
        return nan_unless(d > kEps<T>, (s[4] - (s[0] * s[1]) / n) / d);
    }
};

// a = y, b = x: B = (Sxy − Sx·Sy/N) / Vx with Vx = Sxx − Sx·Sx/N, NaN unless
// |Vx| is above ε.
template <class T, class V>
struct Regression : PairSums<T, V, false, true> {
    V vx(V n) const { return this->s[3] - (this->s[1] * this->s[1]) / n; }
    V beta(V n, V v) const { return (this->s[4] - (this->s[1] * this->s[0]) / n) / v; }
};

template <class T, class V>
struct Regbeta : Regression<T, V> {
    V value(V n, V, V) const {
        const V v = this->vx(n);
        return nan_unless(lanes::magnitude(v) > kEps<T>, this->beta(n, v));
    }
};

// The residual of the current pair: (y − Sy/N) − (x − Sx/N)·B.
template <class T, class V>
struct Regresi : Regression<T, V> {
    V value(V n, V y, V x) const {
        const V v = this->vx(n);
        const V e = (y - this->s[0] / n) - (x - this->s[1] / n) * this->beta(n, v);
        return nan_unless(lanes::magnitude(v) > kEps<T>, e);
    }
};

// a = input (y), b = benchmark (x): (Sy − Sx·β) / N with
// β = (Sxy·N − Sy·Sx) / (Sxx·N − Sx·Sx); NaN where that denominator is 0.
// Short windows count.
template <class T, class V>
struct Alpha : PairSums<T, V, false, true> {
    static constexpr bool short_windows = true;
    V value(V n, V, V) const {
        const auto& s = this->s;
        const V den = s[3] * n - s[1] * s[1];
        const V beta = (s[4] * n - s[0] * s[1]) / den;
        return nan_unless(den != T(0), (s[0] - s[1] * beta) / n);
    }
};

// The length check, then all NaN for periods < 2 (no window holds two pairs).
template <template <class, class> class Acc, class T>
Status two_series(const Context& ctx, std::span<T> r, std::span<const T> a, std::span<const T> b,
                  std::uint64_t periods) {
    if (auto e = check_lengths(r, a, b)) return e;
    pairs::run<Acc>(ctx, r, a, b, periods);
    return success;
}

}  // namespace
}  // namespace algo::pair_acc

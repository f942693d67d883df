// The rolling driver and its accumulators. This header is compiled once per
// instruction set (rolling.cpp for the baseline, rolling_avx2.cpp with AVX2):
// everything in it has internal linkage, so no copy built for one set can
// stand in for the other at link time. Entry: run_lanes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>

#include "algo/frame.hpp"
#include "algo/lanes.hpp"
#include "lib/context.hpp"
#include "lib/pool.hpp"

namespace algo::rolling {

// The operators of the driver, named across the translation units.
enum class Stat { sum, mean, var, stddev, zscore, skewness, kurtosis, sharpe };

namespace {

using lanes::magnitude;
using lanes::root;

// ---------------------------------------------------------------------------
// Accumulators. Each keeps the running power sums its value needs, over the
// finite values of the window; the driver counts NaN and infinite positions.
// V is T, or lanes of T (one series per lane): the formulas choose with ?:
// rather than by branching, so that every lane takes its own choice. An
// accumulator states:
//   min_count      valid values a window needs before a value is written
//   short_windows  whether windows shorter than `periods` at the start of a
//                  series are admitted (without option bits)
//   signed_inf     whether an infinity in the window is the result itself
//                  (sums and means) rather than NaN
//   add / remove   the update of the sums by a finite value
//   value(n, x)    the result for n valid values, x the current value
// Every formula keeps the grouping of its written form: the order of the
// floating-point operations is part of the result.
// ---------------------------------------------------------------------------

template <class T, class V>
struct Sum {
    static constexpr std::int64_t min_count = 1;
    static constexpr bool short_windows = true;
    static constexpr bool signed_inf = true;
    V s1{};
    void add(V x) { s1 += x; }
    void remove(V x) { s1 -= x; }
    V value(V, V) const { return s1; }
};

template <class T, class V>
struct Mean : Sum<T, V> {
    V value(V n, V) const { return this->s1 / n; }
};

// S1 and S2, and the sample variance (S2 - S1*S1/n) / (n - 1) from them.
template <class T, class V>
struct Moments2 {
    static constexpr std::int64_t min_count = 2;
    static constexpr bool short_windows = false;
    static constexpr bool signed_inf = false;
    V s1{}, s2{};
    void add(V x) {
        s1 += x;
        s2 += x * x;
    }
    void remove(V x) {
        s1 -= x;
        s2 -= x * x;
    }
    V variance(V n) const { return (s2 - (s1 * s1) / n) / (n - T(1)); }
};

template <class T, class V>
struct Var : Moments2<T, V> {
    // Rounding can push V below zero; NaN stays NaN.
    V value(V n, V) const {
        const V v = this->variance(n);
        return v < T(0) ? T(0) : v;
    }
};

template <class T, class V>
struct Stddev : Moments2<T, V> {
    V value(V n, V) const {
        const V v = this->variance(n);
        return v < T(0) ? T(0) : root(v);
    }
};

template <class T, class V>
struct Zscore : Moments2<T, V> {
    V value(V n, V x) const {
        const V v = this->variance(n);
        const V z = (x - this->s1 / n) / root(v);
        return (magnitude(v) < kEps<T> || v < T(0)) ? T(0) : z;
    }
};

template <class T, class V>
struct Sharpe : Moments2<T, V> {
    static constexpr bool short_windows = true;
    // Population variance, no annualisation.
    V value(V n, V) const {
        const V mu = this->s1 / n;
        const V p = this->s2 / n - mu * mu;
        return p <= T(0) ? kNaN<T> : mu / root(p);
    }
};

template <class T, class V>
struct Skewness {
    static constexpr std::int64_t min_count = 3;
    static constexpr bool short_windows = false;
    static constexpr bool signed_inf = false;
    V s1{}, s2{}, s3{};
    void add(V x) {
        const V x2 = x * x;
        s1 += x;
        s2 += x2;
        s3 += x * x2;
    }
    void remove(V x) {
        const V x2 = x * x;
        s1 -= x;
        s2 -= x2;
        s3 -= x * x2;
    }
    V value(V n, V) const {
        const V mu = s1 / n;
        const V v = (s2 - mu * (mu * n)) / (n - T(1));
        const V s = root(v);
        // The sum of cubed deviations, 2n*mu^3 + S3 - 3*mu*S2.
        const V c3 = mu * (mu * ((T(2) * n) * mu)) + (s3 + s2 * (T(-3) * mu));
        const V g = (n / ((n - T(1)) * (n - T(2)))) * (c3 / (s * (s * s)));
        return magnitude(v) < kEps<T> ? T(0) : g;
    }
};

template <class T, class V>
struct Kurtosis {
    static constexpr std::int64_t min_count = 4;
    static constexpr bool short_windows = false;
    static constexpr bool signed_inf = false;
    V s1{}, s2{}, s3{}, s4{};
    void add(V x) {
        const V x2 = x * x;
        s1 += x;
        s2 += x2;
        s3 += x * x2;
        s4 += x2 * x2;
    }
    void remove(V x) {
        const V x2 = x * x;
        s1 -= x;
        s2 -= x2;
        s3 -= x * x2;
        s4 -= x2 * x2;
    }
    V value(V n, V) const {
        const V mu = s1 / n;
        const V q = mu * mu;
        const V v = (s2 - q * n) / (n - T(1));
        // The sum of fourth-power deviations.
        const V c4 = (T(-3) * n) * (q * q) + (s2 * (T(6) * q) + (s4 + s3 * (T(-4) * mu)));
        const V a = ((n + T(1)) * n) / (((n - T(3)) * (n - T(2))) * (n - T(1)));
        const V b = ((T(3) * (n - T(1))) * (n - T(1))) / ((n - T(3)) * (n - T(2)));
        const V k = a * (c4 / (v * v)) - b;
        return magnitude(v) < kEps<T> ? T(0) : k;
    }
};

// ---------------------------------------------------------------------------
// The driver.
// ---------------------------------------------------------------------------

template <class T>
inline constexpr T kMax = std::numeric_limits<T>::max();
template <class T>
inline constexpr T kInf = std::numeric_limits<T>::infinity();

// A window apart from its bookkeeping of positions: the sums of its finite
// values and the counts of its NaN, +inf and -inf positions. Keeping the
// infinities out of the sums means an infinity matters only while it is
// inside: once it had left, inf - inf would turn the sums into NaN for the
// rest of the series. Adding 0 where a value is left out changes no sum (a
// running sum is never -0), so lanes update their sums without branching.
// C counts in lanes of T where V has lanes; those counts stay exact because
// lanes serve only series shorter than 2^digits of T.
template <class A, class C>
struct Window {
    A acc{};
    C nans{}, pinf{}, ninf{};
};

template <class V, class C>
V as_value(C count) {
    if constexpr (std::is_same_v<V, C>) return count;
    else return V(count);
}

// What a stretch of positions can meet, entering, inside the window or
// leaving it: only finite values, NaN as well, or infinities too. The cheaper
// bookkeeping serves wherever it is enough.
enum class Meets { finite, nan, any };

template <template <class, class> class Acc, class T, bool SkipOnly>
struct Driver {
    std::uint64_t periods;
    std::uint64_t flags;
    std::size_t span;  // min(periods, series length): how far a position's influence reaches

    // A value joins (Sign +1) or leaves (-1) the window.
    template <int Sign, Meets M, class Win, class V>
    static void update(Win& w, V x) {
        using C = decltype(w.nans);
        const C one = lanes::splat<C>(1), zero{};
        V finite = x;
        C nan{}, pinf{}, ninf{};
        if constexpr (M == Meets::nan) {
            const auto valid = x == x;
            finite = valid ? x : V{};
            nan = valid ? zero : one;
        } else if constexpr (M == Meets::any) {
            finite = magnitude(x) <= kMax<T> ? x : V{};
            nan = x != x ? one : zero;
            pinf = x == kInf<T> ? one : zero;
            ninf = x == -kInf<T> ? one : zero;
        }
        if constexpr (Sign > 0) w.acc.add(finite);
        else w.acc.remove(finite);
        if constexpr (M != Meets::finite) {
            if constexpr (Sign > 0) w.nans += nan;
            else w.nans -= nan;
        }
        if constexpr (M == Meets::any) {
            if constexpr (Sign > 0) {
                w.pinf += pinf;
                w.ninf += ninf;
            } else {
                w.pinf -= pinf;
                w.ninf -= ninf;
            }
        }
    }

    // The value written at a position whose window of `len` positions was
    // admitted by its length; x is the position's own value.
    template <Meets M, bool Sliding, class Win, class V, class C>
    static V output(const Win& w, V x, C len) {
        using A = decltype(w.acc);
        const C zero{};
        const V n = as_value<V>(len - w.nans);
        // A full window of finite values: admitted, and never short of values
        // as `periods` is at least the minimum count.
        if constexpr (M == Meets::finite && Sliding) return w.acc.value(n, x);
        const auto write = [&] {
            if constexpr (!SkipOnly && Sliding) {
                return w.nans == zero;  // a full window without NaN: x is valid, n = periods
            } else {
                auto admitted = x == x && n >= T(A::min_count);
                if constexpr (!SkipOnly) admitted = admitted && w.nans == zero;  // no NaN inside
                return admitted;
            }
        }();
        // One series at a time, a window that writes nothing skips the formula.
        if constexpr (lanes::is_plain<V>)
            if (!write) return kNaN<T>;
        V value = w.acc.value(n, x);
        if constexpr (M == Meets::any) {
            // What the formula gives with the infinity in its sums.
            V special = lanes::splat<V>(kNaN<T>);
            if constexpr (A::signed_inf) special = w.ninf == zero ? kInf<T> : (w.pinf == zero ? -kInf<T> : special);
            value = (w.pinf != zero || w.ninf != zero) ? special : value;
        }
        return write ? value : kNaN<T>;
    }

    // The W positions j .. j + W - 1 of one tile: per position the entering
    // value is added, then (once the window slides) the leaving value removed,
    // then the value written. The positions of a partial tile past the end of
    // the series are zeros: adding and removing 0 changes no sum and no count,
    // and their values are never stored, so a tile always takes W steps.
    template <Meets M, bool Sliding, class Win, class V, std::size_t W>
    void step(Win& w, const V (&x)[W], const V (&y)[W], V (&r)[W], std::size_t j) const {
        using C = decltype(w.nans);
#pragma GCC unroll 8
        for (std::size_t b = 0; b < W; ++b) {
            update<+1, M>(w, x[b]);
            if constexpr (Sliding) {
                update<-1, M>(w, y[b]);
                r[b] = output<M, true>(w, x[b], lanes::splat<C>(span));
            } else {  // the window is still growing
                const std::uint64_t len = j + b + 1;
                r[b] = admit_window(len, periods, 0, flags, Acc<T, V>::short_windows)
                           ? output<M, false>(w, x[b], lanes::splat<C>(len))
                           : lanes::splat<V>(kNaN<T>);
            }
        }
    }

    // Advances K * W series of equal length: K lane vectors of W series each,
    // tile by tile. The K vectors are independent chains of additions, so one
    // hides the latency of the others. Everything below is inlined into it,
    // so that the windows and tiles live in registers.
    template <std::size_t W, std::size_t K>
    [[gnu::flatten]] void roll(const T* const* in, T* const* out, std::size_t len) const {
        using V = lanes::Vec<T, W>;
        using C = std::conditional_t<W == 1, std::int64_t, V>;
        Window<Acc<T, V>, C> win[K] = {};
        // Tiles starting below these may meet a NaN (an infinity), entering,
        // inside the window or leaving it. Only the entering values need a
        // look: a value leaves `span` positions after it entered.
        std::size_t nan_until[K] = {}, inf_until[K] = {};
        const auto tiles = [&]<bool Sliding>(std::size_t from, std::size_t to) {
            for (std::size_t j = from; j < to; j += W) {
                const std::size_t m = std::min(W, to - j);
                for (std::size_t k = 0; k < K; ++k) {
                    V x[W], y[W] = {}, r[W];
                    lanes::load_tile(in + k * W, j, m, x);
                    if constexpr (Sliding) lanes::load_tile(in + k * W, j - span, m, y);
                    if (lanes::any_special(x)) {
                        nan_until[k] = j + m + span;
                        if (lanes::any_infinite(x)) [[unlikely]] inf_until[k] = j + m + span;
                    }
                    if (j < inf_until[k]) [[unlikely]]
                        step<Meets::any, Sliding>(win[k], x, y, r, j);
                    else if (!Sliding || j < nan_until[k])
                        step<Meets::nan, Sliding>(win[k], x, y, r, j);
                    else if constexpr (Sliding)
                        step<Meets::finite, Sliding>(win[k], x, y, r, j);
                    lanes::store_tile(out + k * W, j, m, r);
                }
            }
        };
        const std::size_t warm = std::min(span, len);
        tiles.template operator()<false>(0, warm);
        tiles.template operator()<true>(warm, len);
    }
};

template <std::size_t W, std::size_t K, class D, class T>
void advance(const D& driver, const frame::SeriesSplit& split, std::span<T> r, std::span<const T> input,
             std::size_t first, std::size_t len) {
    const T* in[W * K];
    T* out[W * K];
    for (std::size_t k = 0; k < W * K; ++k) {
        in[k] = input.data() + split.begin(first + k);
        out[k] = r.data() + split.begin(first + k);
    }
    driver.template roll<W, K>(in, out, len);
}

// One task per group of 2W series (W lanes of `Bytes` bytes); the series
// left over go in narrower lanes or one at a time, as does the short last
// chunk.
template <template <class, class> class Acc, std::size_t Bytes, bool SkipOnly, class T>
void run_split(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    const frame::SeriesSplit split = frame::series_split(ctx, r.size());
    const std::size_t chunk = split.chunk, count = split.count();
    const Driver<Acc, T, SkipOnly> driver{periods, ctx.flags, std::size_t(std::min<std::uint64_t>(periods, chunk))};
    constexpr std::size_t W = Bytes / sizeof(T);
    constexpr std::size_t kGroup = 2 * W;  // series one task advances together
    // Lanes count NaN and infinities in T, exact only below 2^digits.
    const bool lanes = chunk < (std::size_t(1) << std::numeric_limits<T>::digits);
    // Tasks take whole groups, so that a task's range never splits one.
    const std::size_t groups = (count + kGroup - 1) / kGroup;
    const std::size_t min_batch = std::max<std::size_t>(1, frame::kStatGrainElements / (chunk * kGroup));
    pool::parallel_for(groups, min_batch, [&](std::size_t first, std::size_t last) {
        std::size_t i = first * kGroup;
        const std::size_t end = std::min(count, last * kGroup);
        const auto full = [&](std::size_t n) { return i + n <= end && split.length(i + n - 1) == chunk; };
        if (lanes) {
            for (; full(2 * W); i += 2 * W) advance<W, 2>(driver, split, r, input, i, chunk);
            for (; full(W); i += W) advance<W, 1>(driver, split, r, input, i, chunk);
            if constexpr (Bytes > 16) {
                constexpr std::size_t H = 16 / sizeof(T);  // the 16-byte lanes of the baseline
                for (; full(H); i += H) advance<H, 1>(driver, split, r, input, i, chunk);
            }
        }
        for (; i < end; ++i) {
            const std::size_t len = split.length(i);
            if (len == chunk) {
                advance<1, 1>(driver, split, r, input, i, len);
            } else {  // the short last chunk reaches less far
                const Driver<Acc, T, SkipOnly> shorter{periods, ctx.flags, std::size_t(std::min<std::uint64_t>(periods, len))};
                advance<1, 1>(shorter, split, r, input, i, len);
            }
        }
    });
}

template <template <class, class> class Acc, std::size_t Bytes, class T>
void run_acc(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    if (periods < std::uint64_t(Acc<T, T>::min_count)) {
        // No window ever holds enough values.
        std::fill(r.begin(), r.end(), kNaN<T>);
        return;
    }
    if (ctx.skip_nan() && !ctx.full_window()) run_split<Acc, Bytes, true>(ctx, r, input, periods);
    else run_split<Acc, Bytes, false>(ctx, r, input, periods);
}

// The driver of `stat` with lanes of `Bytes` bytes.
template <std::size_t Bytes, class T>
void run_lanes(Stat stat, const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    switch (stat) {
        case Stat::sum: return run_acc<Sum, Bytes>(ctx, r, input, periods);
        case Stat::mean: return run_acc<Mean, Bytes>(ctx, r, input, periods);
        case Stat::var: return run_acc<Var, Bytes>(ctx, r, input, periods);
        case Stat::stddev: return run_acc<Stddev, Bytes>(ctx, r, input, periods);
        case Stat::zscore: return run_acc<Zscore, Bytes>(ctx, r, input, periods);
        case Stat::skewness: return run_acc<Skewness, Bytes>(ctx, r, input, periods);
        case Stat::kurtosis: return run_acc<Kurtosis, Bytes>(ctx, r, input, periods);
        case Stat::sharpe: return run_acc<Sharpe, Bytes>(ctx, r, input, periods);
    }
}

}  // namespace
}  // namespace algo::rolling

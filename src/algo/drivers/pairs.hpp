// The rolling driver of the regression and correlation sums: one input (the
// series against its time coordinate) or two read in step (pairwise
// validity), lanes across series, one accumulator per operator. Entry:
// pairs::run<Acc>.
//
// It has the shape of the power-sum driver (drivers/rolling.hpp): a thread
// advances K vectors of W series each, tile by tile, every series in its own
// order of operations, so results are those of one series at a time; windows
// that meet a NaN or an infinity take the fuller bookkeeping off the common
// path. What differs: the accumulator sees whether a position is valid (a
// value's ordinal counts for the time coordinate), and an infinity enters
// the sums of the inputs that hold it only.
//
// Infinities. The running sums keep the finite terms only: a term that an
// infinite value makes (x, x·x, x·y with x infinite) adds 0, and the window
// counts its positions that hold an infinity. While it holds one, a value is
// the formula on the sums with the window's infinite terms added back
// (finite + ±∞, or NaN); once the infinity has left, the sums are exactly
// those of a series that had 0 in its place, so it affects only the windows
// that contain it (left to itself, ∞ − ∞ would turn every later sum NaN).
//
// An accumulator Acc<T, V> (V is T, or lanes of T) states
//   inputs          1 or 2
//   min_count       valid positions a window needs (2 for every operator)
//   short_windows   whether windows shorter than `periods` at a series' start
//                   are admitted without option bits
//   V s[sums]       its running sums, an array so a lane can be taken out
//   add(one, a, b) / remove(one, a, b)
//                   a position joins or leaves; one is 1 where it is valid, 0
//                   elsewhere; a, b are the inputs with 0 in place of NaN and
//                   infinities (b is a for one input)
//   value(n, a, b)  the result for n valid positions and the current inputs
//   add_infinite(ordinal, a, b)  (on Acc<T, T>) adds the infinite terms of a
//                   valid position, ordinal its 1-based place among the
//                   window's valid positions
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>

#include "algo/drivers/frame.hpp"
#include "algo/drivers/lanes.hpp"
#include "lib/context.hpp"
#include "lib/pool.hpp"

namespace algo::pairs {

namespace {

template <class T>
inline constexpr T kMax = std::numeric_limits<T>::max();

template <class A, class C>
struct Window {
    A acc{};
    C nans{}, infs{};  // invalid positions, and valid ones holding an infinity
};

// What a stretch of positions can meet: only finite values, NaN as well, or
// infinities too.
enum class Meets { finite, nan, any };

template <class V>
inline V lane(V v, std::size_t) requires lanes::is_plain<V> { return v; }
template <class V>
inline lanes::Elem<V> lane(V v, std::size_t l) requires(!lanes::is_plain<V>) { return v[l]; }

// x and y, x and not y: for the results of comparisons (bool, or vector lane
// masks).
template <class M>
inline M both(M x, M y) {
    if constexpr (std::is_same_v<M, bool>) return x && y;
    else return x & y;
}
template <class M>
inline M and_not(M x, M y) {
    if constexpr (std::is_same_v<M, bool>) return x && !y;
    else return x & ~y;
}

template <template <class, class> class Acc, class T>
struct Driver {
    std::uint64_t periods;
    std::uint64_t flags;
    std::size_t span;  // min(periods, series length)
    bool skip_only;    // SKIP_NAN without FULL_WINDOW

    static constexpr bool two = Acc<T, T>::inputs == 2;

    template <int Sign, Meets M, class Win, class V>
    static void update(Win& w, V a, V b) {
        using C = decltype(w.nans);
        const C one_c = lanes::splat<C>(1), zero_c{};
        const V one_v = lanes::splat<V>(1), zero{};
        if constexpr (M == Meets::finite) {
            if constexpr (Sign > 0) w.acc.add(one_v, a, b);
            else w.acc.remove(one_v, a, b);
            return;
        } else {
            auto valid = a == a;
            if constexpr (two) valid = both(valid, b == b);
            V fa, fb;
            C infinite = zero_c;
            if constexpr (M == Meets::nan) {
                fa = valid ? a : zero;
                fb = valid ? b : zero;
            } else {
                const auto finite_a = both(valid, lanes::magnitude(a) <= kMax<T>);
                const auto finite_b = both(valid, lanes::magnitude(b) <= kMax<T>);
                fa = finite_a ? a : zero;
                fb = finite_b ? b : zero;
                infinite = and_not(valid, both(finite_a, finite_b)) ? one_c : zero_c;
            }
            const V one = valid ? one_v : zero;
            const C nan = valid ? zero_c : one_c;
            if constexpr (Sign > 0) {
                w.acc.add(one, fa, fb);
                w.nans += nan;
                w.infs += infinite;
            } else {
                w.acc.remove(one, fa, fb);
                w.nans -= nan;
                w.infs -= infinite;
            }
        }
    }

    // The value of one series' window that holds an infinity: the lane's
    // finite sums with the window's infinite terms added back.
    template <class Win>
    T with_infinities(const Win& w, std::size_t l, const T* a, const T* b, std::size_t pos, std::size_t len,
                      T n) const {
        Acc<T, T> acc;
        for (std::size_t i = 0; i < std::size(acc.s); ++i) acc.s[i] = lane(w.acc.s[i], l);
        std::size_t ordinal = 0;
        for (std::size_t p = pos + 1 - len; p <= pos; ++p) {
            const T u = a[p], v = two ? b[p] : u;
            if (u != u || v != v) continue;
            ++ordinal;
            if (std::abs(u) > kMax<T> || std::abs(v) > kMax<T>) acc.add_infinite(T(ordinal), u, v);
        }
        return acc.value(n, a[pos], two ? b[pos] : a[pos]);
    }

    // The value written at a position whose window of `len` positions was
    // admitted by its length.
    template <Meets M, bool Sliding, class Win, class V, class C>
    V output(const Win& w, V a, V b, C len) const {
        using A = decltype(w.acc);
        const C zero{};
        const V n = rolling_count<V>(len - w.nans);
        if constexpr (M == Meets::finite && Sliding) return w.acc.value(n, a, b);
        const auto write = [&] {
            auto current = a == a;
            if constexpr (two) current = both(current, b == b);
            const auto enough = both(current, n >= T(A::min_count));
            const auto no_nan = w.nans == zero;
            if constexpr (Sliding) return skip_only ? enough : no_nan;
            else return skip_only ? enough : both(enough, no_nan);
        }();
        // A window that writes nothing (in no lane) skips the formula.
        if (!lanes::any(write)) return lanes::splat<V>(kNaN<T>);
        const V value = w.acc.value(n, a, b);
        return write ? value : lanes::splat<V>(kNaN<T>);
    }

    template <class V, class C>
    static V rolling_count(C c) {
        if constexpr (std::is_same_v<V, C>) return c;
        else return V(c);
    }

    // Positions j .. j + m - 1 (m <= W) of one tile of W series (rows a, b).
    template <Meets M, bool Sliding, class Win, class V, std::size_t W>
    void step(Win& w, const V (&xa)[W], const V (&xb)[W], const V (&ya)[W], const V (&yb)[W], V (&r)[W],
              std::size_t j, std::size_t m, const T* const* rows_a, const T* const* rows_b) const {
        using C = decltype(w.nans);
#pragma GCC unroll 8
        for (std::size_t q = 0; q < W; ++q) {
            // A partial tile ends the warm-up stretch or the series: the
            // positions past it must not join, as a valid 0 takes an ordinal.
            if (q == m) break;
            update<+1, M>(w, xa[q], xb[q]);
            std::uint64_t len = span;
            if constexpr (Sliding) {
                update<-1, M>(w, ya[q], yb[q]);
                r[q] = output<M, true>(w, xa[q], xb[q], lanes::splat<C>(span));
            } else {
                len = j + q + 1;
                r[q] = admit_window(len, periods, 0, flags, Acc<T, V>::short_windows)
                           ? output<M, false>(w, xa[q], xb[q], lanes::splat<C>(len))
                           : lanes::splat<V>(kNaN<T>);
            }
            if constexpr (M == Meets::any) {
                if (lanes::any(w.infs != C{})) [[unlikely]] {
                    const std::size_t pos = j + q;
                    for (std::size_t l = 0; l < lanes::width<V>(); ++l) {
                        if (lane(w.infs, l) == 0) continue;
                        const std::uint64_t nans = std::uint64_t(lane(w.nans, l));
                        const T u = rows_a[l][pos], v = two ? rows_b[l][pos] : u;
                        const bool written = u == u && v == v && len - nans >= Acc<T, T>::min_count &&
                                             admit_window(len, periods, nans, flags, Acc<T, T>::short_windows);
                        if (!written) continue;
                        const T fixed = with_infinities(w, l, rows_a[l], rows_b[l], pos, std::size_t(len), T(len - nans));
                        if constexpr (lanes::is_plain<V>) r[q] = fixed;
                        else r[q][l] = fixed;
                    }
                }
            }
        }
    }

    // Advances K * W series of equal length: K lane vectors of W series each.
    template <std::size_t W, std::size_t K>
    [[gnu::flatten]] void roll(const T* const* in_a, const T* const* in_b, T* const* out, std::size_t len) const {
        using V = lanes::Vec<T, W>;
        using C = std::conditional_t<W == 1, std::int64_t, V>;
        Window<Acc<T, V>, C> win[K] = {};
        std::size_t nan_until[K] = {}, inf_until[K] = {};
        const auto tiles = [&]<bool Sliding>(std::size_t from, std::size_t to) {
            for (std::size_t j = from; j < to; j += W) {
                const std::size_t m = std::min(W, to - j);
                for (std::size_t k = 0; k < K; ++k) {
                    V xa[W], xb[W], ya[W] = {}, yb[W] = {}, r[W] = {};
                    lanes::load_tile(in_a + k * W, j, m, xa);
                    if constexpr (Sliding) lanes::load_tile(in_a + k * W, j - span, m, ya);
                    if constexpr (two) {
                        lanes::load_tile(in_b + k * W, j, m, xb);
                        if constexpr (Sliding) lanes::load_tile(in_b + k * W, j - span, m, yb);
                    } else {
                        std::copy(xa, xa + W, xb);
                        std::copy(ya, ya + W, yb);
                    }
                    const T* const* ra = in_a + k * W;
                    const T* const* rb = in_b + k * W;
                    if (lanes::rows_hold_special<V>(ra, j, m) || (two && lanes::rows_hold_special<V>(rb, j, m))) {
                        nan_until[k] = j + m + span;
                        if (lanes::rows_hold_infinity<V>(ra, j, m) || (two && lanes::rows_hold_infinity<V>(rb, j, m)))
                            [[unlikely]] inf_until[k] = j + m + span;
                    }
                    if (j < inf_until[k]) [[unlikely]]
                        step<Meets::any, Sliding>(win[k], xa, xb, ya, yb, r, j, m, ra, rb);
                    else if (!Sliding || j < nan_until[k])
                        step<Meets::nan, Sliding>(win[k], xa, xb, ya, yb, r, j, m, ra, rb);
                    else if constexpr (Sliding)
                        step<Meets::finite, Sliding>(win[k], xa, xb, ya, yb, r, j, m, ra, rb);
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
void advance(const D& driver, const frame::SeriesSplit& split, std::span<T> r, const T* a, const T* b,
             std::size_t first, std::size_t len) {
    const T* in_a[W * K];
    const T* in_b[W * K];
    T* out[W * K];
    for (std::size_t k = 0; k < W * K; ++k) {
        in_a[k] = a + split.begin(first + k);
        in_b[k] = b + split.begin(first + k);
        out[k] = r.data() + split.begin(first + k);
    }
    driver.template roll<W, K>(in_a, in_b, out, len);
}

template <template <class, class> class Acc, std::size_t Bytes, class T>
void run_split(const Context& ctx, std::span<T> r, const T* a, const T* b, std::uint64_t periods) {
    const frame::SeriesSplit split = frame::series_split(ctx, r.size());
    const std::size_t chunk = split.chunk, count = split.count();
    const bool skip_only = ctx.skip_nan() && !ctx.full_window();
    const Driver<Acc, T> driver{periods, ctx.flags, std::size_t(std::min<std::uint64_t>(periods, chunk)), skip_only};
    constexpr std::size_t W = Bytes / sizeof(T);
    constexpr std::size_t kBundle = 2 * W;
    // Lanes count in T, exact only below 2^digits.
    const bool lanes = chunk < (std::size_t(1) << std::numeric_limits<T>::digits);
    const std::size_t bundles = (count + kBundle - 1) / kBundle;
    const std::size_t min_batch = std::max<std::size_t>(1, frame::kStatGrainElements / (chunk * kBundle));
    pool::parallel_for(bundles, min_batch, [&](std::size_t first, std::size_t last) {
        std::size_t i = first * kBundle;
        const std::size_t end = std::min(count, last * kBundle);
        const auto full = [&](std::size_t n) { return i + n <= end && split.length(i + n - 1) == chunk; };
        if (lanes) {
            for (; full(2 * W); i += 2 * W) advance<W, 2>(driver, split, r, a, b, i, chunk);
            for (; full(W); i += W) advance<W, 1>(driver, split, r, a, b, i, chunk);
        }
        for (; i < end; ++i) {
            const std::size_t len = split.length(i);
            if (len == chunk) {
                advance<1, 1>(driver, split, r, a, b, i, len);
            } else {  // the short last chunk reaches less far
                const Driver<Acc, T> shorter{periods, ctx.flags, std::size_t(std::min<std::uint64_t>(periods, len)),
                                             skip_only};
                advance<1, 1>(shorter, split, r, a, b, i, len);
            }
        }
    });
}

// The window statistic of accumulator Acc over every series of a (and b, the
// second input, for two-input accumulators; pass a again for one input);
// lengths checked by the caller.
template <template <class, class> class Acc, class T>
void run(const Context& ctx, std::span<T> r, std::span<const T> a, std::span<const T> b, std::uint64_t periods) {
    if (periods < std::uint64_t(Acc<T, T>::min_count)) {
        // No window ever holds enough values.
        std::fill(r.begin(), r.end(), kNaN<T>);
        return;
    }
    run_split<Acc, isa::Target::vector_bytes>(ctx, r, a.data(), b.data(), periods);
}

}  // namespace
}  // namespace algo::pairs

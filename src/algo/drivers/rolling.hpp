// The rolling driver of the power-sum statistics and its accumulators: lanes
// across series, one accumulator per operator. Entry: run_acc<Acc>, which a
// family source instantiates for the accumulators of its own operators only,
// so that the cost of compiling them is spread over several sources.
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
#include "algo/moments.hpp"
#include "lib/context.hpp"
#include "lib/pool.hpp"

namespace algo::rolling {

namespace {

using lanes::magnitude;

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

// S1 and S2; the statistics of them are in moments.hpp.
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
};

template <class T, class V>
struct Var : Moments2<T, V> {
    V value(V n, V) const { return moments::window_variance(n, this->s1, this->s2); }
};

template <class T, class V>
struct Stddev : Moments2<T, V> {
    V value(V n, V) const { return moments::window_stddev(n, this->s1, this->s2); }
};

template <class T, class V>
struct Zscore : Moments2<T, V> {
    V value(V n, V x) const { return moments::zscore(n, this->s1, this->s2, x); }
};

template <class T, class V>
struct Sharpe : Moments2<T, V> {
    static constexpr bool short_windows = true;
    V value(V n, V) const { return moments::sharpe(n, this->s1, this->s2); }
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
    V value(V n, V) const { return moments::skewness(n, s1, s2, s3); }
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
    V value(V n, V) const { return moments::window_kurtosis(n, s1, s2, s3, s4); }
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

template <template <class, class> class Acc, class T>
struct Driver {
    std::uint64_t periods;
    std::uint64_t flags;
    std::size_t span;  // min(periods, series length): how far a position's influence reaches
    // SKIP_NAN without FULL_WINDOW: NaN inside a window leave it admitted.
    // A run-time choice: as a template parameter it doubled the code for
    // the cost of one select per position.
    bool skip_only;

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
    V output(const Win& w, V x, C len) const {
        using A = decltype(w.acc);
        const C zero{};
        const V n = as_value<V>(len - w.nans);
        // A full window of finite values: admitted, and never short of values
        // as `periods` is at least the minimum count.
        if constexpr (M == Meets::finite && Sliding) return w.acc.value(n, x);
        const auto write = [&] {
            const auto enough = x == x && n >= T(A::min_count);
            const auto no_nan = w.nans == zero;
            if constexpr (Sliding)  // a full window without NaN: x is valid, n = periods
                return skip_only ? enough : no_nan;
            else
                return skip_only ? enough : (enough && no_nan);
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
                    if (lanes::rows_hold_special<V>(in + k * W, j, m)) {
                        nan_until[k] = j + m + span;
                        if (lanes::rows_hold_infinity<V>(in + k * W, j, m)) [[unlikely]] inf_until[k] = j + m + span;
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

// One task per bundle of 2W series (W lanes of `Bytes` bytes); the series
// left over go in single lane vectors or one at a time, as does the short
// last chunk.
template <template <class, class> class Acc, std::size_t Bytes, class T>
void run_split(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    const frame::SeriesSplit split = frame::series_split(ctx, r.size());
    const std::size_t chunk = split.chunk, count = split.count();
    const bool skip_only = ctx.skip_nan() && !ctx.full_window();
    const Driver<Acc, T> driver{periods, ctx.flags, std::size_t(std::min<std::uint64_t>(periods, chunk)), skip_only};
    constexpr std::size_t W = Bytes / sizeof(T);
    constexpr std::size_t kBundle = 2 * W;  // series one task advances together
    // Lanes count NaN and infinities in T, exact only below 2^digits.
    const bool lanes = chunk < (std::size_t(1) << std::numeric_limits<T>::digits);
    // Tasks take whole bundles, so that a task's range never splits one.
    const std::size_t bundles = (count + kBundle - 1) / kBundle;
    const std::size_t min_batch = std::max<std::size_t>(1, frame::kStatGrainElements / (chunk * kBundle));
    pool::parallel_for(bundles, min_batch, [&](std::size_t first, std::size_t last) {
        std::size_t i = first * kBundle;
        const std::size_t end = std::min(count, last * kBundle);
        const auto full = [&](std::size_t n) { return i + n <= end && split.length(i + n - 1) == chunk; };
        if (lanes) {
            for (; full(2 * W); i += 2 * W) advance<W, 2>(driver, split, r, input, i, chunk);
            for (; full(W); i += W) advance<W, 1>(driver, split, r, input, i, chunk);
        }
        for (; i < end; ++i) {
            const std::size_t len = split.length(i);
            if (len == chunk) {
                advance<1, 1>(driver, split, r, input, i, len);
            } else {  // the short last chunk reaches less far
                const Driver<Acc, T> shorter{periods, ctx.flags, std::size_t(std::min<std::uint64_t>(periods, len)), skip_only};
                advance<1, 1>(shorter, split, r, input, i, len);
            }
        }
    });
}

// The window statistic of accumulator Acc over every series of `input`, in
// lanes as wide as the build's vectors.
template <template <class, class> class Acc, class T>
void run_acc(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    if (periods < std::uint64_t(Acc<T, T>::min_count)) {
        // No window ever holds enough values.
        std::fill(r.begin(), r.end(), kNaN<T>);
        return;
    }
    run_split<Acc, isa::Target::vector_bytes>(ctx, r, input, periods);
}

// The kernels whose `periods` = 0 gives all NaN: the length check, then the
// driver.
template <template <class, class> class Acc, class T>
Status windowed(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    if (auto e = check_lengths(r, input)) return e;
    if (periods == 0) {
        std::fill(r.begin(), r.end(), kNaN<T>);
        return success;
    }
    run_acc<Acc>(ctx, r, input, periods);
    return success;
}

}  // namespace
}  // namespace algo::rolling

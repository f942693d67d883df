// The rolling driver of the accurate moment statistics: power sums of
// shifted values, re-anchored and recomputed from the window once every
// `periods` positions, in lanes across series.
//
// A series is cut into blocks of B = min(periods, length) positions. The
// window of a position in block b is a suffix of block b - 1 and a prefix of
// block b, so its sums are a suffix sum, computed backwards over block b - 1
// when block b starts, plus a prefix sum that grows through block b. Nothing
// is ever subtracted: a value's rounding leaves the sums exactly when the
// value leaves the window (a 1e12 tick does no harm once it is out), and
// every sum is a fresh sum of at most B terms. The cost is constant per
// position: each value is added once forwards and once backwards.
//
// All windows that end in block b contain its first position s, so the
// anchor of block b is the value at s (or the finite value nearest to it):
// the shifted values x - a are of the order of the window's spread, not of
// its level. Prefix and suffix of one window share that anchor, since the
// suffix of block b - 1 is computed after the anchor of block b is chosen.
//
// NaN stay out of the sums and are counted; the admission, minimum count
// and option bits are those of the published driver. An infinity in the
// window gives NaN, as it does there for these statistics.
//
// An accumulator Acc<T, V> provides
//   static constexpr int terms;            // sums kept
//   static constexpr bool wide_float32;    // float32 elements may need float64 sums
//   static constexpr std::int64_t min_count;
//   static constexpr bool short_windows;
//   static void powers(V d, V (&t)[terms]);     // the terms of one finite d = x - a
//   static V value(V n, const V (&s)[terms], V d, V a);  // n valid values, d = x - a
// and, where the value takes factors that depend on the count alone,
//   static constexpr int coefficients;     // factors per count
//   static void factors(V n, V (&c)[coefficients]);
//   static V value(V n, const V (&s)[terms], V d, V a, const V (&c)[coefficients]);
// which the driver calls with the factors of n from a table made once per call.
// A two-input statistic (correlation, covariance, regression) is the same
// shape with two anchors and pairwise validity.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "algo/central.hpp"
#include "algo/drivers/frame.hpp"
#include "algo/drivers/lanes.hpp"
#include "lib/context.hpp"
#include "lib/pool.hpp"

namespace algo::anchored {
namespace {

// ---------------------------------------------------------------------------
// Accumulators.
// ---------------------------------------------------------------------------

template <class T, class V>
struct Two {
    static constexpr int terms = 2;
    static constexpr bool wide_float32 = false;
    static constexpr std::int64_t min_count = 2;
    static constexpr bool short_windows = false;
    static void powers(V d, V (&t)[2]) {
        t[0] = d;
        t[1] = d * d;
    }
};

template <class T, class V>
struct Var : Two<T, V> {
    static V value(V n, const V (&s)[2], V, V) { return central::variance(n, s[0], s[1]); }
};

template <class T, class V>
struct Stddev : Two<T, V> {
    static V value(V n, const V (&s)[2], V, V) { return central::stddev(n, s[0], s[1]); }
};

template <class T, class V>
struct Zscore : Two<T, V> {
    static V value(V n, const V (&s)[2], V d, V) { return central::zscore(n, s[0], s[1], d); }
};

template <class T, class V>
struct Sharpe : Two<T, V> {
    static constexpr bool short_windows = true;
    static V value(V n, const V (&s)[2], V, V a) { return central::sharpe(n, s[0], s[1], a); }
};

// The third and fourth moments take factors that depend on the count
// alone, each a division or two: the driver looks them up in a table of every
// count a window can have (the same formulas, so the same bits) instead of
// dividing at every position.
template <class T, class V>
struct Skewness {
    static constexpr int terms = 3;
    static constexpr int coefficients = 1;
    static constexpr bool wide_float32 = true;
    static constexpr std::int64_t min_count = 3;
    static constexpr bool short_windows = false;
    static void powers(V d, V (&t)[3]) {
        const V d2 = d * d;
        t[0] = d;
        t[1] = d2;
        t[2] = d * d2;
    }
    static void factors(V n, V (&c)[1]) { c[0] = central::skewness_factor(n); }
    static V value(V n, const V (&s)[3], V, V, const V (&c)[1]) {
        return central::skewness(n, s[0], s[1], s[2], c[0]);
    }
    static V value(V n, const V (&s)[3], V, V) { return central::skewness(n, s[0], s[1], s[2]); }
};

template <class T, class V>
struct Kurtosis {
    static constexpr int terms = 4;
    static constexpr int coefficients = 2;
    static constexpr bool wide_float32 = true;
    static constexpr std::int64_t min_count = 4;
    static constexpr bool short_windows = false;
    static void powers(V d, V (&t)[4]) {
        const V d2 = d * d;
        t[0] = d;
        t[1] = d2;
        t[2] = d * d2;
        t[3] = d2 * d2;
    }
    static void factors(V n, V (&c)[2]) {
        c[0] = central::kurtosis_scale(n);
        c[1] = central::kurtosis_offset(n);
    }
    static V value(V n, const V (&s)[4], V, V, const V (&c)[2]) {
        return central::kurtosis(n, s[0], s[1], s[2], s[3], c[0], c[1]);
    }
    static V value(V n, const V (&s)[4], V, V) { return central::kurtosis(n, s[0], s[1], s[2], s[3]); }
};

// Whether accumulator A takes count factors from a table.
template <class A>
concept tabled = requires { A::coefficients; };

// Its number of factors, 0 for the others.
template <class A>
inline constexpr int factor_count = 0;
template <tabled A>
inline constexpr int factor_count<A> = A::coefficients;

// ---------------------------------------------------------------------------
// The driver.
// ---------------------------------------------------------------------------

template <class T>
inline constexpr T kMax = std::numeric_limits<T>::max();

// The finite value of series x (length len) nearest to position s, looking no
// further than `reach` positions either way; 0 when there is none (then no
// window near s holds a finite value, and the anchor does not matter).
template <class T>
T anchor_near(const T* x, std::size_t len, std::size_t s, std::size_t reach) {
    for (std::size_t d = 0; d <= reach; ++d) {
        if (s + d < len && std::abs(x[s + d]) <= kMax<T>) return x[s + d];
        if (d > 0 && d <= s && std::abs(x[s - d]) <= kMax<T>) return x[s - d];
    }
    return T(0);
}

// Sums and counts of a stretch of positions.
template <class V, class C, int K>
struct Part {
    V s[K];
    C nans;
};

// Per task: the suffix sums of the previous block and the values of the
// current one, for a bundle of series in lanes V.
template <class V, class C, int K>
struct Scratch {
    std::vector<Part<V, C, K>> suffix;  // B + 1 entries per lane vector, the last empty
    std::vector<V> values;              // B entries per lane vector
    std::vector<lanes::Elem<V>> table;  // an accumulator's factors by count

    void reserve(std::size_t B, std::size_t vectors = 1) {
        if (values.size() < B * vectors) {
            suffix.resize((B + 1) * vectors);
            values.resize(B * vectors);
        }
    }
};

// Whether float32 series would take their sums to float64: the accumulator
// keeps third or fourth powers, and some finite value is beyond 2^24 in
// magnitude, beyond which a sum of them could leave float32's range (cubes of
// traded amounts near 1e12 do, fourth powers from 1e9 on): an ordinary
// volume, or a bad tick. Other series keep float32 sums and their lanes.
template <template <class, class> class Acc, class T>
bool wide_sums(const T* x, std::size_t len) {
    if constexpr (!std::is_same_v<T, float> || !Acc<T, T>::wide_float32) {
        return false;
    } else {
        // On the bits, so that the loop vectorises: the magnitudes of finite
        // floats beyond 2^24 are the patterns 0x4b800001 .. 0x7f7fffff.
        std::uint32_t big = 0;
        for (std::size_t i = 0; i < len; ++i) {
            std::uint32_t bits;
            std::memcpy(&bits, x + i, sizeof bits);
            big |= (bits & 0x7fffffffu) - 0x4b800001u <= 0x7f7fffffu - 0x4b800001u;
        }
        return big != 0;
    }
}

// Lanes of T as lanes of S, and back.
template <class To, class From>
To convert(From v) {
    if constexpr (std::is_same_v<To, From>) return v;
    else if constexpr (lanes::is_plain<From>) return To(v);
    else return __builtin_convertvector(v, To);
}

// Row `row` of a table of rows of `stride` entries at the counts n, lane by
// lane (n integral, 0 .. stride - 1).
template <class V>
V gather(const lanes::Elem<V>* table, std::size_t stride, int row, V n) {
    using E = lanes::Elem<V>;
    const E* t = table + std::size_t(row) * stride;
    if constexpr (lanes::is_plain<V>) {
        return t[std::size_t(n)];
    } else {
        constexpr std::size_t W = lanes::width<V>();
        using I = lanes::Vec<std::int32_t, W>;
        const I k = __builtin_convertvector(n, I);
#if defined(__AVX2__)
        // The masked form with every lane taken: the plain one starts from an
        // undefined register, which GCC warns of.
        if constexpr (std::is_same_v<E, double> && W == 4)
            return reinterpret_cast<V>(_mm256_mask_i32gather_pd(_mm256_setzero_pd(), t, reinterpret_cast<__m128i>(k),
                                                                 _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8));
        if constexpr (std::is_same_v<E, float> && W == 8)
            return reinterpret_cast<V>(_mm256_mask_i32gather_ps(_mm256_setzero_ps(), t, reinterpret_cast<__m256i>(k),
                                                                 _mm256_castsi256_ps(_mm256_set1_epi32(-1)), 4));
#endif
        V r;
        for (std::size_t l = 0; l < W; ++l) r[l] = t[k[l]];
        return r;
    }
}

// Elements of type T, sums of type S.
template <template <class, class> class Acc, class T, class S = T>
struct Driver {
    std::uint64_t periods;
    std::uint64_t flags;
    bool skip_only;  // SKIP_NAN without FULL_WINDOW

    // One position's contribution: the terms of the shifted value (0 for
    // NaN) and the position's NaN mark. An infinity stays in: it makes the
    // sums of exactly the windows that hold it infinite or NaN, and their
    // statistics NaN, as the published kernels give them.
    template <class V, class C, int K>
    static void take(V x, V a, V (&t)[K], C& nan) {
        const C one = lanes::splat<C>(1), zero{};
        const auto valid = x == x;
        Acc<S, V>::powers(valid ? x - a : V{}, t);
        nan = valid ? zero : one;
    }

    // Advances NB * W series of length len (in[k], out[k]), NB lane vectors
    // of W series, one vector after another: the prefix sums are one chain
    // of additions per position, shorter than the division work of the
    // position's value, so a second chain in flight gains nothing, while a
    // vector's whole state stays in registers. Block length B.
    template <std::size_t W, std::size_t NB, class Sc>
    void roll(const T* const* in, T* const* out, std::size_t len, std::size_t B, Sc& sc) const {
        using V = lanes::Vec<S, W>;
        using A = Acc<S, V>;
        S* table = nullptr;
        if constexpr (tabled<A>) {
            // The factors of every count a window can have, 0 .. B.
            if (sc.table.size() < A::coefficients * (B + 1)) sc.table.resize(A::coefficients * (B + 1));
            table = sc.table.data();
            for (std::size_t n = 0; n <= B; ++n) {
                S c[A::coefficients];
                Acc<S, S>::factors(S(n), c);
                for (int q = 0; q < A::coefficients; ++q) table[q * (B + 1) + n] = c[q];
            }
        }
        for (std::size_t v = 0; v < NB; ++v)
            roll_one<W>(in + v * W, out + v * W, len, B, sc.suffix.data() + v * (B + 1), sc.values.data() + v * B,
                        table);
    }

    // One lane vector of W series; suf: B + 1 suffix entries, vals: B values,
    // table: the accumulator's factors by count, if it has some.
    template <std::size_t W, class P, class V>
    [[gnu::flatten]] void roll_one(const T* const* in, T* const* out, std::size_t len, std::size_t B, P* suf,
                                   V* vals, const S* table) const {
        using VT = lanes::Vec<T, W>;
        using C = std::conditional_t<W == 1, std::int64_t, V>;
        using A = Acc<S, V>;
        constexpr int K = A::terms;
        const C zero{};
        const V nan = lanes::splat<V>(kNaN<S>);
        const V full_count = lanes::splat<V>(S(periods));
        std::fill(suf, suf + B + 1, P{});
        V pre[K] = {};
        C pre_nans{};
        V a{};
        std::size_t s = 0, next = 0;  // first positions of the current and the next block
        // Block of `start`, x its first position's values: the anchor, then
        // the suffixes of the previous block about it.
        const auto new_block = [&](V x, std::size_t start) {
            s = start;
            next = start + B;
            if (lanes::any(!(lanes::magnitude(x) <= kMax<S>))) {  // some lane's first value is not finite
                for (std::size_t k = 0; k < W; ++k) {
                    const S e = anchor_near(in[k], len, start, B - 1);
                    if constexpr (W == 1) a = e;
                    else a[k] = e;
                }
            } else {
                a = x;
            }
            if (start > 0) {
                V acc[K] = {};
                C acc_nans{};
                for (std::size_t i = B - 1; i >= 1; --i) {
                    V t[K];
                    C nan_mark;
                    take(vals[i], a, t, nan_mark);
                    for (int q = 0; q < K; ++q) {
                        acc[q] += t[q];
                        suf[i].s[q] = acc[q];
                    }
                    acc_nans += nan_mark;
                    suf[i].nans = acc_nans;
                }
            }
            for (int q = 0; q < K; ++q) pre[q] = V{};
            pre_nans = zero;
        };
        // The factors of a full window without NaN, n = periods.
        V full_factors[std::max(1, factor_count<A>)] = {};
        if constexpr (tabled<A>)
            if (periods <= B)
                for (int q = 0; q < A::coefficients; ++q) full_factors[q] = gather(table, B + 1, q, full_count);
        // The value at position pos, x its value; Full: its window spans
        // `periods` positions; Clean: it holds no NaN in any lane, so x is
        // valid, n = periods and the value is written: the bookkeeping of NaN
        // is left out (its counts stay 0).
        const auto step = [&]<bool Full, bool Clean = false>(V x, std::size_t pos) -> V {
            const std::size_t i = pos - s;
            if constexpr (Clean) {
                V t[K];
                Acc<S, V>::powers(x - a, t);
                for (int q = 0; q < K; ++q) pre[q] += t[q];
                vals[i] = x;
                const P& back = suf[i + 1];
                V sums[K];
                for (int q = 0; q < K; ++q) sums[q] = pre[q] + back.s[q];
                if constexpr (tabled<A>) return A::value(full_count, sums, x - a, a, full_factors);
                else return A::value(full_count, sums, x - a, a);
            }
            V t[K];
            C nan_mark;
            take(x, a, t, nan_mark);
            for (int q = 0; q < K; ++q) pre[q] += t[q];
            pre_nans += nan_mark;
            vals[i] = x;
            const std::uint64_t wlen = Full ? periods : pos + 1;
            if (!Full && !admit_window(wlen, periods, 0, flags, A::short_windows)) return nan;
            const P& back = suf[i + 1];
            const C nans = pre_nans + back.nans;
            const V n = Full ? V(full_count - V(nans)) : V(lanes::splat<C>(std::int64_t(wlen)) - nans);
            const auto write = [&] {
                const auto enough = x == x && n >= S(A::min_count);
                // A full window without NaN: x is valid and n = periods.
                if constexpr (Full) return skip_only ? enough : nans == zero;
                else return skip_only ? enough : (enough && nans == zero);
            }();
            if constexpr (lanes::is_plain<V>)
                if (!write) return nan;
            V sums[K];
            for (int q = 0; q < K; ++q) sums[q] = pre[q] + back.s[q];
            V value;
            if constexpr (tabled<A>) {
                V c[A::coefficients];
                for (int q = 0; q < A::coefficients; ++q) c[q] = gather(table, B + 1, q, n);
                value = A::value(n, sums, x - a, a, c);
            } else {
                value = A::value(n, sums, x - a, a);
            }
            return write ? value : nan;
        };
        const std::size_t warm = std::size_t(std::min<std::uint64_t>(periods - 1, len));  // positions before: short windows
        std::size_t clean = 0;  // positions from here on have windows without NaN, as far as seen
        for (std::size_t j = 0; j < len; j += W) {
            const std::size_t m = std::min(W, len - j);
            VT tile[W], r[W];
            lanes::load_tile(in, j, m, tile);
            // A NaN in the tile reaches the windows up to `periods` - 1
            // positions past the tile's end (its positions past m are 0).
            auto nan_seen = tile[0] != tile[0];
            for (std::size_t b = 1; b < W; ++b) nan_seen = nan_seen | (tile[b] != tile[b]);
            if (lanes::any(nan_seen)) clean = j + m - 1 + std::size_t(periods);
            for (std::size_t b = m; b < W; ++b) r[b] = VT{};
            for (std::size_t b = 0; b < m; ++b) {
                const std::size_t pos = j + b;
                const V x = convert<V>(tile[b]);
                if (pos == next) new_block(x, pos);
                const V value = pos < warm     ? step.template operator()<false>(x, pos)
                                : pos >= clean ? step.template operator()<true, true>(x, pos)
                                               : step.template operator()<true>(x, pos);
                r[b] = convert<VT>(value);
            }
            lanes::store_tile(out, j, m, r);
        }
    }
};

template <std::size_t W, std::size_t NB, class D, class Sc, class T>
void advance(const D& driver, const frame::SeriesSplit& split, std::span<T> r, std::span<const T> input,
             std::size_t first, std::size_t len, std::size_t B, Sc& sc) {
    const T* in[W * NB];
    T* out[W * NB];
    for (std::size_t k = 0; k < W * NB; ++k) {
        in[k] = input.data() + split.begin(first + k);
        out[k] = r.data() + split.begin(first + k);
    }
    sc.reserve(B, NB);
    driver.template roll<W, NB>(in, out, len, B, sc);
}

// The window statistic of accumulator Acc over every series of `input`: W
// series per lane vector (as many as the build's vectors hold sums), the
// series left over (and the short last chunk) one at a time.
template <template <class, class> class Acc, class T>
void run(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    if (periods < std::uint64_t(Acc<T, T>::min_count)) {
        std::fill(r.begin(), r.end(), kNaN<T>);
        return;
    }
    const frame::SeriesSplit split = frame::series_split(ctx, r.size());
    const std::size_t chunk = split.chunk, count = split.count();
    const bool skip_only = ctx.skip_nan() && !ctx.full_window();
    const Driver<Acc, T> driver{periods, ctx.flags, skip_only};
    const Driver<Acc, T, double> wide_driver{periods, ctx.flags, skip_only};
    constexpr std::size_t W = isa::Target::vector_bytes / sizeof(T);
    using V = lanes::Vec<T, W>;
    constexpr int K = Acc<T, V>::terms;
    constexpr bool may_widen = std::is_same_v<T, float> && Acc<T, T>::wide_float32;
    // Lanes count NaN in T, exact only below 2^digits.
    const bool lanes = chunk < (std::size_t(1) << std::numeric_limits<T>::digits);
    constexpr std::size_t kBundle = 2 * W;  // series one task advances together
    const std::size_t bundles = (count + kBundle - 1) / kBundle;
    const std::size_t min_batch = std::max<std::size_t>(1, frame::kStatGrainElements / (chunk * kBundle));
    const auto block = [&](std::size_t len) { return std::size_t(std::min<std::uint64_t>(periods, len)); };
    pool::parallel_for(bundles, min_batch, [&](std::size_t first, std::size_t last) {
        const std::size_t B = block(chunk);
        Scratch<V, V, K> narrow;
        Scratch<T, std::int64_t, K> one;
        Scratch<double, std::int64_t, K> one_wide;
        std::size_t i = first * kBundle;
        const std::size_t end = std::min(count, last * kBundle);
        const auto widen = [&](std::size_t from, std::size_t to) {
            if constexpr (may_widen) {
                // A series that needs float64 sums is done again, alone: its
                // own values decide, not its neighbours in the lanes.
                for (std::size_t k = from; k < to; ++k)
                    if (wide_sums<Acc>(input.data() + split.begin(k), chunk))
                        advance<1, 1>(wide_driver, split, r, input, k, chunk, B, one_wide);
            }
        };
        const auto full = [&](std::size_t n) { return i + n <= end && split.length(i + n - 1) == chunk; };
        if (lanes) {
            for (; full(2 * W); i += 2 * W) {
                advance<W, 2>(driver, split, r, input, i, chunk, B, narrow);
                widen(i, i + 2 * W);
            }
            for (; full(W); i += W) {
                advance<W, 1>(driver, split, r, input, i, chunk, B, narrow);
                widen(i, i + W);
            }
        }
        for (; i < end; ++i) {
            const std::size_t len = split.length(i);
            const std::size_t b = block(len);
            if constexpr (may_widen) {
                if (wide_sums<Acc>(input.data() + split.begin(i), len)) {
                    advance<1, 1>(wide_driver, split, r, input, i, len, b, one_wide);
                    continue;
                }
            }
            advance<1, 1>(driver, split, r, input, i, len, b, one);
        }
    });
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
    run<Acc>(ctx, r, input, periods);
    return success;
}

}  // namespace
}  // namespace algo::anchored

// The rolling driver of the accurate correlation, covariance and regression
// statistics: the blocks of the anchored driver (drivers/anchored.hpp) for
// two inputs read in step, or one input against its time coordinate.
//
// As there, a series is cut into blocks of B = min(periods, length)
// positions; the window of a position in block b is a suffix of block b - 1,
// summed backwards when block b starts, and a prefix of block b, summed
// forwards. Nothing is subtracted, every sum is a fresh sum of at most B
// terms, and each input is shifted by its own anchor: its value at the
// block's first position, or the finite value nearest to it.
//
// Two inputs: a position counts when both values are valid, as in the
// published kernels. The sums are Σda, Σdb, Σda·db and the squares the
// operator reads, with da = a - anchor_a, db = b - anchor_b.
//
// One input against time: the published kernels give the window's valid
// values the coordinates 0 .. n - 1. Here the coordinate is shifted as well,
// to the block boundary: the prefix's valid values count 0, 1, ... forwards
// and the suffix's -1, -2, ... backwards. A window's coordinate-weighted sum
// is then the plain sum of its two parts' (no cross term), and both the
// coordinates and the shifted values are small near the boundary, which
// every window of the block straddles or starts from. The window's own
// coordinates are these plus the suffix's count of valid values.
//
// Infinities. A valid position that holds one makes the sums of the parts
// holding it non-finite, and since nothing is subtracted exactly the windows
// that hold it see non-finite sums of the shifted values. Those windows (rare)
// take the value of the published formula, evaluated on the window's values
// one by one as the published kernel does for them: ±∞ or NaN as it gives.
//
// An accumulator Acc<T, V> (V is T, or lanes of T) provides
//   static constexpr int inputs;         // 1 (against time) or 2
//   static constexpr int terms;          // sums kept
//   static constexpr bool short_windows;
//   static void back(V (&s)[terms], V one, V da, V db);   // a position after the part's
//   static void front(V (&s)[terms], V one, V da, V db);  // a position before the part's
//       (one: 1 where the position is valid, else 0 and da = db = 0)
//   static auto finite(const V (&s)[terms]);  // mask: the window holds no infinity
//   static V value(V n, const V (&s)[terms], const V (&older)[terms], V da, V db, V aa, V ab);
//       (s: the window's sums, older: those of its suffix part, da, db: the
//       current position's shifted values, aa, ab: the anchors)
//   static T infinite(const T* a, const T* b, std::size_t from, std::size_t pos);  // on Acc<T, T>:
//       the published value at pos of the window from .. pos holding an infinity
// The minimum count is 2 for every operator.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

#include "algo/drivers/anchored.hpp"
#include "algo/drivers/frame.hpp"
#include "algo/drivers/lanes.hpp"
#include "lib/context.hpp"
#include "lib/error.hpp"
#include "lib/pool.hpp"

namespace algo::anchored_pairs {
namespace {

using anchored::anchor_near;
using anchored::kMax;
using anchored::Part;

inline constexpr std::int64_t kMinCount = 2;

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
template <class M>
inline bool lane_set(M m, std::size_t l) {
    if constexpr (std::is_same_v<M, bool>) return m;
    else return m[l] != 0;
}

// Whether a sum is finite (false for ±∞ and NaN), lane by lane.
template <class V>
inline auto finite(V s) {
    return lanes::magnitude(s) <= kMax<lanes::Elem<V>>;
}

// The published value of a window holding an infinity: the running sums of
// the published accumulator Pub over the window's valid pairs, the infinite
// terms added as the published driver adds them.
template <class Pub, class T>
T published_value(const T* a, const T* b, std::size_t from, std::size_t pos) {
    Pub acc;
    std::size_t n = 0;
    for (std::size_t p = from; p <= pos; ++p) {
        const T u = a[p], v = b[p];
        if (u != u || v != v) continue;
        ++n;
        const bool fu = std::abs(u) <= kMax<T>, fv = std::abs(v) <= kMax<T>;
        acc.add(T(1), fu ? u : T(0), fv ? v : T(0));
        if (!(fu && fv)) acc.add_infinite(T(n), u, v);
    }
    return acc.value(T(n), a[pos], b[pos]);
}

// Per task: the suffix sums of the previous block and the values of the
// current one, for a bundle of series in lanes V.
template <class V, class C, int K>
struct Scratch {
    std::vector<Part<V, C, K>> suffix;  // B + 1 entries per lane vector, the last empty
    std::vector<V> a, b;                // B values per lane vector of each input

    void reserve(std::size_t B, std::size_t vectors, bool two) {
        if (a.size() < B * vectors) {
            suffix.resize((B + 1) * vectors);
            a.resize(B * vectors);
            if (two) b.resize(B * vectors);
        }
    }
};

template <template <class, class> class Acc, class T>
struct Driver {
    std::uint64_t periods;
    std::uint64_t flags;
    bool skip_only;  // SKIP_NAN without FULL_WINDOW

    static constexpr bool two = Acc<T, T>::inputs == 2;

    template <class V>
    static auto valid(V x, V y) {
        if constexpr (two) return both(x == x, y == y);
        else return x == x;
    }

    // One position's contribution: 1 and the shifted values where the
    // position is valid, 0 elsewhere; and its NaN mark.
    template <class V, class C>
    static void take(V x, V y, V ax, V ay, V& one, V& dx, V& dy, C& nan) {
        const auto ok = valid(x, y);
        const V zero{};
        one = ok ? lanes::splat<V>(1) : zero;
        dx = ok ? x - ax : zero;
        dy = two ? (ok ? y - ay : zero) : dx;
        nan = ok ? C{} : lanes::splat<C>(1);
    }

    // Advances NB * W series of length len, NB lane vectors of W series,
    // one vector after another, so that a vector's whole state (prefix sums,
    // NaN count, anchors, block start) stays in registers. Block length B.
    template <std::size_t W, std::size_t NB, class Sc>
    void roll(const T* const* in_a, const T* const* in_b, T* const* out, std::size_t len, std::size_t B,
              Sc& sc) const {
        for (std::size_t v = 0; v < NB; ++v)
            roll_one<W>(in_a + v * W, in_b + v * W, out + v * W, len, B, sc.suffix.data() + v * (B + 1),
                        sc.a.data() + v * B, two ? sc.b.data() + v * B : nullptr);
    }

    // One lane vector of W series; suf: B + 1 suffix entries, va, vb: B
    // values of each input.
    template <std::size_t W, class P, class V>
    [[gnu::flatten]] void roll_one(const T* const* in_a, const T* const* in_b, T* const* out, std::size_t len,
                                   std::size_t B, P* suf, V* va, V* vb) const {
        using C = std::conditional_t<W == 1, std::int64_t, V>;
        using A = Acc<T, V>;
        constexpr int K = A::terms;
        const C zero{};
        const V nan = lanes::splat<V>(kNaN<T>);
        constexpr std::size_t kAhead = 512 / sizeof(T);  // elements read ahead of the tile
        std::fill(suf, suf + B + 1, P{});
        V pre[K] = {};
        C pre_nans{};
        V aa{}, ab{};
        std::size_t s = 0, next = 0;  // first positions of the current and the next block
        // Block of `start`, x and y its first position's values: the anchors,
        // then the suffixes of the previous block about them.
        const auto new_block = [&](V x, V y, std::size_t start) {
            s = start;
            next = start + B;
            const auto finite_first = two ? both(anchored_pairs::finite(x), anchored_pairs::finite(y)) : anchored_pairs::finite(x);
            if (lanes::any(!finite_first)) {  // some lane's first value is not finite
                for (std::size_t k = 0; k < W; ++k) {
                    const T ea = anchor_near(in_a[k], len, start, B - 1);
                    const T eb = two ? anchor_near(in_b[k], len, start, B - 1) : ea;
                    if constexpr (W == 1) {
                        aa = ea;
                        ab = eb;
                    } else {
                        aa[k] = ea;
                        ab[k] = eb;
                    }
                }
            } else {
                aa = x;
                ab = two ? y : x;
            }
            if (start > 0) {
                const V* vy = two ? vb : va;
                P acc{};
                for (std::size_t i = B - 1; i >= 1; --i) {
                    V one, dx, dy;
                    C nan_mark;
                    take(va[i], vy[i], aa, ab, one, dx, dy, nan_mark);
                    A::front(acc.s, one, dx, dy);
                    acc.nans += nan_mark;
                    suf[i] = acc;
                }
            }
            for (int q = 0; q < K; ++q) pre[q] = V{};
            pre_nans = zero;
        };
        // The value of position pos, x and y its values; Full: its window
        // spans `periods` positions; Clean: it holds no NaN in any lane, so
        // the pair is valid, n = periods and the value is written: the
        // bookkeeping of NaN is left out (its counts stay 0).
        const auto step = [&]<bool Full, bool Clean = false>(V x, V y, std::size_t pos) -> V {
            const std::size_t i = pos - s;
            V one, dx, dy;
            C nan_mark{};
            if constexpr (Clean) {
                one = lanes::splat<V>(1);
                dx = x - aa;
                dy = two ? y - ab : dx;
            } else {
                take(x, y, aa, ab, one, dx, dy, nan_mark);
            }
            A::back(pre, one, dx, dy);
            if constexpr (!Clean) pre_nans += nan_mark;
            va[i] = x;
            if constexpr (two) vb[i] = y;
            const P& back = suf[i + 1];
            const std::uint64_t wlen = Full ? periods : pos + 1;
            if (!Full && !admit_window(wlen, periods, 0, flags, A::short_windows)) return nan;
            const C nans = Clean ? zero : C(pre_nans + back.nans);
            const V n = V(lanes::splat<C>(std::int64_t(wlen)) - nans);
            const auto write = [&] {
                const auto enough = both(valid(x, y), n >= T(kMinCount));
                // A full window without NaN: the pair is valid and n = periods.
                if constexpr (Full) return skip_only ? enough : nans == zero;
                else return skip_only ? enough : both(enough, nans == zero);
            }();
            if constexpr (lanes::is_plain<V> && !Clean)
                if (!write) return nan;
            V sums[K];
            for (int q = 0; q < K; ++q) sums[q] = pre[q] + back.s[q];
            V value = A::value(n, sums, back.s, dx, dy, aa, ab);
            const auto infinite = [&] {
                if constexpr (Clean) return !A::finite(sums);
                else return and_not(write, A::finite(sums));
            }();
            if (lanes::any(infinite)) [[unlikely]] {
                for (std::size_t l = 0; l < W; ++l) {
                    if (!lane_set(infinite, l)) continue;
                    const T fixed = Acc<T, T>::infinite(in_a[l], two ? in_b[l] : in_a[l], pos + 1 - wlen, pos);
                    if constexpr (W == 1) value = fixed;
                    else value[l] = fixed;
                }
            }
            if constexpr (Clean) return value;
            else return write ? value : nan;
        };
        const std::size_t warm = std::size_t(std::min<std::uint64_t>(periods - 1, len));  // positions before: short windows
        std::size_t clean = 0;  // positions from here on have windows without NaN, as far as seen
        for (std::size_t j = 0; j < len; j += W) {
            const std::size_t m = std::min(W, len - j);
            V ta[W], tb[W], r[W];
            // The rows are W streams (twice that for two inputs), more than
            // the hardware follows by itself.
            if (j + kAhead < len) {
                for (std::size_t k = 0; k < W; ++k) {
                    __builtin_prefetch(in_a[k] + j + kAhead);
                    if constexpr (two) __builtin_prefetch(in_b[k] + j + kAhead);
                }
            }
            lanes::load_tile(in_a, j, m, ta);
            if constexpr (two) lanes::load_tile(in_b, j, m, tb);
            // A NaN in the tile reaches the windows up to `periods` - 1
            // positions past the tile's end (its positions past m are 0).
            auto nan_seen = !valid(ta[0], two ? tb[0] : ta[0]);
            for (std::size_t q = 1; q < W; ++q) nan_seen = nan_seen | !valid(ta[q], two ? tb[q] : ta[q]);
            if (lanes::any(nan_seen)) clean = j + m - 1 + std::size_t(periods);
            for (std::size_t q = m; q < W; ++q) r[q] = V{};
            for (std::size_t q = 0; q < m; ++q) {
                const std::size_t pos = j + q;
                const V x = ta[q], y = two ? tb[q] : ta[q];
                if (pos == next) new_block(x, y, pos);
                r[q] = pos < warm     ? step.template operator()<false>(x, y, pos)
                       : pos >= clean ? step.template operator()<true, true>(x, y, pos)
                                      : step.template operator()<true>(x, y, pos);
            }
            lanes::store_tile(out, j, m, r);
        }
    }
};

template <std::size_t W, std::size_t NB, class D, class Sc, class T>
void advance(const D& driver, const frame::SeriesSplit& split, std::span<T> r, const T* a, const T* b,
             std::size_t first, std::size_t len, std::size_t B, Sc& sc) {
    const T* in_a[W * NB];
    const T* in_b[W * NB];
    T* out[W * NB];
    for (std::size_t k = 0; k < W * NB; ++k) {
        in_a[k] = a + split.begin(first + k);
        in_b[k] = b + split.begin(first + k);
        out[k] = r.data() + split.begin(first + k);
    }
    sc.reserve(B, NB, D::two);
    driver.template roll<W, NB>(in_a, in_b, out, len, B, sc);
}

// The window statistic of accumulator Acc over every series of a (and b, the
// second input; a again for one input), lengths checked by the caller: W
// series per lane vector, the series left over (and the short last chunk)
// one at a time.
template <template <class, class> class Acc, class T>
void run(const Context& ctx, std::span<T> r, std::span<const T> a, std::span<const T> b, std::uint64_t periods) {
    if (periods < std::uint64_t(kMinCount)) {  // no window holds two values
        std::fill(r.begin(), r.end(), kNaN<T>);
        return;
    }
    const frame::SeriesSplit split = frame::series_split(ctx, r.size());
    const std::size_t chunk = split.chunk, count = split.count();
    const bool skip_only = ctx.skip_nan() && !ctx.full_window();
    const Driver<Acc, T> driver{periods, ctx.flags, skip_only};
    constexpr std::size_t W = isa::Target::vector_bytes / sizeof(T);
    using V = lanes::Vec<T, W>;
    constexpr int K = Acc<T, V>::terms;
    // Lanes count NaN in T, exact only below 2^digits.
    const bool lanes = chunk < (std::size_t(1) << std::numeric_limits<T>::digits);
    constexpr std::size_t kBundle = 2 * W;
    const std::size_t bundles = (count + kBundle - 1) / kBundle;
    const std::size_t min_batch = std::max<std::size_t>(1, frame::kStatGrainElements / (chunk * kBundle));
    const auto block = [&](std::size_t len) { return std::size_t(std::min<std::uint64_t>(periods, len)); };
    pool::parallel_for(bundles, min_batch, [&](std::size_t first, std::size_t last) {
        Scratch<V, V, K> narrow;
        Scratch<T, std::int64_t, K> one;
        std::size_t i = first * kBundle;
        const std::size_t end = std::min(count, last * kBundle);
        const auto full = [&](std::size_t n) { return i + n <= end && split.length(i + n - 1) == chunk; };
        if (lanes) {
            for (; full(2 * W); i += 2 * W)
                advance<W, 2>(driver, split, r, a.data(), b.data(), i, chunk, block(chunk), narrow);
            for (; full(W); i += W)
                advance<W, 1>(driver, split, r, a.data(), b.data(), i, chunk, block(chunk), narrow);
        }
        for (; i < end; ++i) {
            const std::size_t len = split.length(i);
            advance<1, 1>(driver, split, r, a.data(), b.data(), i, len, block(len), one);
        }
    });
}

// ---------------------------------------------------------------------------
// The sums of the two-input accumulators, and their kernels' frame.
// ---------------------------------------------------------------------------

// Sums of the shifted pairs: Σda, Σdb, Σda·db, then Σda² (AA) and Σdb² (BB).
template <class T, class V, bool AA, bool BB>
struct PairTerms {
    static constexpr int inputs = 2;
    static constexpr int terms = 3 + int(AA) + int(BB);
    static constexpr bool short_windows = false;
    static constexpr int kAA = 3, kBB = 3 + int(AA);

    static void back(V (&s)[terms], V, V da, V db) {
        s[0] += da;
        s[1] += db;
        s[2] += da * db;
        if constexpr (AA) s[kAA] += da * da;
        if constexpr (BB) s[kBB] += db * db;
    }
    static void front(V (&s)[terms], V one, V da, V db) { back(s, one, da, db); }
    static auto finite(const V (&s)[terms]) { return both(anchored_pairs::finite(s[0]), anchored_pairs::finite(s[1])); }
};

// The length check, then the driver (all NaN for periods < 2).
template <template <class, class> class Acc, class T>
Status two_inputs(const Context& ctx, std::span<T> r, std::span<const T> a, std::span<const T> b,
                  std::uint64_t periods) {
    if (auto e = check_lengths(r, a, b)) return e;
    run<Acc>(ctx, r, a, b, periods);
    return success;
}

}  // namespace
}  // namespace algo::anchored_pairs

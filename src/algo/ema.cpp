#include "algo/ema.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "algo/drivers/frame.hpp"
#include "algo/drivers/lane_scan.hpp"
#include "algo/drivers/lanes.hpp"

namespace algo {
namespace {

template <class V>
using Mask = decltype(V{} == V{});

// The exponential average from the first valid value of a series; a NaN
// neither resets nor advances it. With FULL_WINDOW the first periods - 1
// positions write nothing and only re-seed the state with each valid value.
template <class T, class V>
struct Ema {
    static constexpr bool sees_infinities = false;
    T alpha, beta;
    std::uint64_t warm;  // positions j < warm are the warm-up
    V state{};
    Mask<V> seen{};

    template <bool, bool>
    V step(std::size_t j, V x, V) {
        const Mask<V> valid = x == x;
        const V nan = lanes::splat<V>(kNaN<T>);
        if (j < warm) [[unlikely]] {
            state = valid ? x : state;
            seen = seen | valid;
            return nan;
        }
        const V average = x * alpha + state * beta;
        const V out = seen ? average : x;
        state = valid ? out : state;
        seen = seen | valid;
        return valid ? out : nan;
    }
};

// The exponential recursion over the window of position j, seeded with its
// first valid value.
template <class T>
void sma_at(T* out, const T* in, std::size_t j, std::uint64_t periods, std::uint64_t flags, T alpha, T beta) {
    if (in[j] != in[j]) return;
    const std::size_t s = j + 1 > periods ? std::size_t(j + 1 - periods) : 0;
    T a = 0;
    bool seen = false;
    std::uint64_t nans = 0;
    for (std::size_t i = s; i <= j; ++i) {
        const T v = in[i];
        if (v != v) {
            ++nans;
            continue;
        }
        a = seen ? v * alpha + a * beta : v;
        seen = true;
    }
    if (admit_window(j + 1 - s, periods, nans, flags, true)) out[j] = a;
}

// Positions j0 .. j0 + kSmaSpread - 1, all with full windows: each vector
// lane walks the window of its own position, so that the chains of the
// recursion run side by side. NaN counts in lanes of T are exact, as periods
// stays below 2^digits of T here.
inline constexpr std::size_t kSmaSpread = 32;

template <class T>
void sma_spread(T* out, const T* in, std::size_t j0, std::uint64_t periods, std::uint64_t flags, T alpha, T beta) {
    constexpr std::size_t W = isa::Target::vector_bytes / sizeof(T);
    constexpr std::size_t K = kSmaSpread / W;
    using V = lanes::Vec<T, W>;
    const T* base = in + (j0 + 1 - periods);
    V a[K] = {}, nans[K] = {};
    Mask<V> seen[K] = {};
    for (std::size_t i = 0; i < periods; ++i) {
        for (std::size_t k = 0; k < K; ++k) {
            const V v = lanes::load<V>(base + i + k * W);
            const Mask<V> valid = v == v;
            const V next = seen[k] ? v * alpha + a[k] * beta : v;
            a[k] = valid ? next : a[k];
            seen[k] |= valid;
            nans[k] += valid ? V{} : lanes::splat<V>(1);
        }
    }
    for (std::size_t k = 0; k < K; ++k) {
        for (std::size_t b = 0; b < W; ++b) {
            const T x = in[j0 + k * W + b];
            if (x == x && admit_window(periods, periods, std::uint64_t(nans[k][b]), flags, true))
                out[j0 + k * W + b] = a[k][b];
        }
    }
}

template <class T>
void sma(T* out, const T* in, std::size_t len, std::uint64_t periods, std::uint64_t flags, T alpha, T beta) {
    std::fill(out, out + len, kNaN<T>);
    std::size_t j = 0;
    if (periods <= len && periods < (std::uint64_t(1) << std::numeric_limits<T>::digits)) {
        for (; j + 1 < periods; ++j) sma_at(out, in, j, periods, flags, alpha, beta);
        for (; j + kSmaSpread <= len; j += kSmaSpread) sma_spread(out, in, j, periods, flags, alpha, beta);
    }
    for (; j < len; ++j) sma_at(out, in, j, periods, flags, alpha, beta);
}

// Positions whose weighted sums are formed side by side, each in its own order.
inline constexpr std::size_t kSpread = 32;

// The weighted sum of a window from its oldest value: 1 x_1 + 2 x_2 + ...
// kSpread positions side by side, in vectors of the build's width; a NaN in a
// window makes its sum NaN, which leaves the position unwritten.
template <class T>
void lwma_direct(T* out, const T* in, std::size_t len, std::uint64_t periods, T total) {
    constexpr std::size_t W = isa::Target::vector_bytes / sizeof(T);
    constexpr std::size_t K = kSpread / W;
    using V = lanes::Vec<T, W>;
    std::fill(out, out + len, kNaN<T>);
    if (periods > len) return;
    const std::size_t p = std::size_t(periods);
    std::size_t j = p - 1;
    for (; j + kSpread <= len; j += kSpread) {
        const T* base = in + (j + 1 - p);
        V acc[K] = {};
        for (std::size_t i = 0; i < p; ++i) {
            const T w = T(i + 1);
            for (std::size_t k = 0; k < K; ++k) acc[k] += w * lanes::load<V>(base + i + k * W);
        }
        for (std::size_t k = 0; k < K; ++k)
            for (std::size_t b = 0; b < W; ++b)
                out[j + k * W + b] = acc[k][b] == acc[k][b] ? acc[k][b] / total : kNaN<T>;
    }
    for (; j < len; ++j) {
        const T* base = in + (j + 1 - p);
        T acc = 0;
        for (std::size_t i = 0; i < p; ++i) acc += T(i + 1) * base[i];
        out[j] = acc == acc ? acc / total : kNaN<T>;
    }
}

// The running weighted sum: N = (N + x p) - S moves the weights one step
// along, S being the plain sum of the previous window. Left alone, every
// rounding residue in S would be subtracted again at every later step and
// the error would grow along the series; so at every periods-th position
// N and S are replaced by the window's own sums, formed from its oldest value
// while its positions enter, which bounds the error by what periods steps
// can gather. NaN and infinities stay out of the sums; the last position of
// each kind tells whether the window holds one, so an infinity affects only
// the windows holding it. The NaN bookkeeping runs at every position: a tile
// free of NaN is too rare on real data to pay for testing every tile. That
// of infinities runs only in tiles that hold one or end windows that may.
// The state of one vector of lanes fills the registers, so one is advanced
// at a time.
template <class T, class V>
struct LwmaRunning {
    static constexpr bool sees_infinities = true;
    static constexpr std::size_t vectors = 1;

    std::size_t periods;
    T p, total;
    std::size_t next;  // the next position whose window's own sums replace N and S
    V s{}, n{};
    V fresh_s{}, fresh_n{};  // the own sums of the window ending at `next`, so far
    // Windows ending before this position hold no infinity in any lane.
    std::size_t infinity_end = 0;
    // Positions and weights are counted rather than converted at each step
    // (a conversion and a broadcast would compete with the transposes for
    // the shuffle unit): in lanes of T (exact there), one at a time in
    // double, which counts a series of any length exactly.
    using P = std::conditional_t<lanes::is_plain<V>, double, V>;
    P weight = lanes::splat<P>(1);  // of the next position entering the own sums
    P at{};
    P last_nan = lanes::splat<P>(-std::numeric_limits<T>::infinity());
    P last_pinf = last_nan, last_ninf = last_nan;

    // Whether positions j .. j + m - 1 can go without the bookkeeping of
    // infinities: none enters, and no window ending there holds an earlier one.
    bool calm(std::size_t j, std::size_t m, bool no_infinity) {
        if (!no_infinity) infinity_end = j + m - 1 + periods;
        return j >= infinity_end;
    }

    template <bool Leaving, bool Calm>
    V step(std::size_t j, V x, V y) {
        const P one = lanes::splat<P>(1);
        // x - x is 0 for finite x only: a calm tile's only other values are NaN.
        const auto finite = x - x == V{};
        const V xs = finite ? x : V{};
        if constexpr (Calm) {
            last_nan = finite ? last_nan : at;
        } else {
            last_nan = x != x ? at : last_nan;
            last_pinf = x == std::numeric_limits<T>::infinity() ? at : last_pinf;
            last_ninf = x == -std::numeric_limits<T>::infinity() ? at : last_ninf;
        }
        fresh_s = fresh_s + xs;
        fresh_n = fresh_n + V(weight) * xs;
        weight = weight + one;
        V s_next = s + xs;
        if constexpr (Leaving) s_next = s_next - (y - y == V{} ? y : V{});
        if (j == next) [[unlikely]] {
            s = fresh_s;
            n = fresh_n;
            fresh_s = fresh_n = V{};
            weight = one;
            next = j + periods;
        } else {
            n = (n + xs * p) - s;
            s = s_next;
        }
        const P start = at - lanes::splat<P>(periods - 1);  // the window's first position
        at = at + one;
        if (j + 1 < periods) return lanes::splat<V>(kNaN<T>);
        const V nan = lanes::splat<V>(kNaN<T>);
        V value = n / total;
        if constexpr (!Calm) {
            const V inf = lanes::splat<V>(std::numeric_limits<T>::infinity());
            const auto pinf = last_pinf >= start, ninf = last_ninf >= start;
            value = pinf ? (ninf ? nan : inf) : (ninf ? -inf : value);
        }
        // A NaN at j is in the window too.
        return last_nan < start ? value : nan;
    }
};

}  // namespace

template <class T, class Isa>
Status ts_ema(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    // periods + 1 wraps to 0 at the largest periods, which the check below rejects.
    const T alpha = periods != 0 ? T(2) / T(std::uint64_t(periods + 1)) : T(0);
    if (auto e = check_lengths(r, input)) return e;
    if (periods == 0) {
        std::fill(r.begin(), r.end(), kNaN<T>);
        return success;
    }
    if (alpha > T(1) || alpha == std::numeric_limits<T>::infinity())
        return OperatorError::invalid_parameter("alpha must be finite and between 0 and 1");
    const T beta = T(1) - alpha;
    const std::uint64_t warm = ctx.full_window() ? periods - 1 : 0;
    lane_scan::run(ctx, r, input, 0, [&]<class V>(const T* const*) { return Ema<T, V>{alpha, beta, warm}; });
    return success;
}

template <class T, class Isa>
Status ts_sma(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t n, std::uint64_t m,
              std::uint64_t periods) {
    if (auto e = check_lengths(r, input)) return e;
    if (n == 0) return OperatorError::invalid_parameter("ts_sma requires n > 0 (alpha = m / n)");
    if (periods == 0) {
        std::fill(r.begin(), r.end(), kNaN<T>);
        return success;
    }
    const T alpha = T(m) / T(n);
    const T beta = T(1) - alpha;
    const std::uint64_t flags = ctx.flags;
    const frame::SeriesSplit split = frame::series_split(ctx, r.size());
    frame::for_each_series_range(split, [&](std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i) {
            const std::size_t b = split.begin(i);
            sma(r.data() + b, input.data() + b, split.length(i), periods, flags, alpha, beta);
        }
    }, frame::kStatGrainElements);
    return success;
}

template <class T, class Isa>
Status ts_lwma(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    if (auto e = check_lengths(r, input)) return e;
    if (periods == 0) {
        std::fill(r.begin(), r.end(), kNaN<T>);
        return success;
    }
    if (periods == 1) {
        std::copy(input.begin(), input.end(), r.begin());
        return success;
    }
    const T total = T((periods * (periods + 1)) / 2);
    if (ctx.skip_nan()) {
        const frame::SeriesSplit split = frame::series_split(ctx, r.size());
        frame::for_each_series_range(split, [&](std::size_t first, std::size_t end) {
            for (std::size_t i = first; i < end; ++i) {
                const std::size_t b = split.begin(i);
                lwma_direct(r.data() + b, input.data() + b, split.length(i), periods, total);
            }
        }, frame::kStatGrainElements);
        return success;
    }
    const frame::SeriesSplit split = frame::series_split(ctx, r.size());
    if (periods > split.chunk) {  // no window is ever full
        std::fill(r.begin(), r.end(), kNaN<T>);
        return success;
    }
    const std::size_t p = std::size_t(periods);
    const T weight = T(periods);
    lane_scan::run(ctx, r, input, p, [&]<class V>(const T* const*) {
        return LwmaRunning<T, V>{p, weight, total, p - 1};
    });
    return success;
}

template Status ts_ema<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_ema<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);
template Status ts_sma<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t,
                                            std::uint64_t, std::uint64_t);
template Status ts_sma<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t,
                                           std::uint64_t, std::uint64_t);
template Status ts_lwma<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_lwma<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);

}  // namespace algo

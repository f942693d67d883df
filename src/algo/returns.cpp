#include "algo/returns.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "algo/drivers/frame.hpp"
#include "algo/drivers/lanes.hpp"

namespace algo {
namespace {

// A bar's return where its entry is selected and priced and its exit priced:
// lane by lane on vectors of W bars, or one bar (W = 1). The conditions are
// masks, not branches, so a vector of bars takes one pass; the division of
// a bar that fails them is computed and dropped.
template <class T, std::size_t W>
struct Bars {
    using V = lanes::Vec<T, W>;
    using I = lanes::Vec<std::conditional_t<sizeof(T) == 8, std::int64_t, std::int32_t>, W>;

    static V load(const T* p) {
        V v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static void step(T* out, const T* open, const T* close, const T* is_calc) {
        const V o = load(open), c = load(close), m = load(is_calc);
        const I ok = (I)(m == m) & (I)(m != V{}) & (I)(o == o) & (I)(o != V{}) & (I)(c == c);
        const V ret = (c - o) / o;
        const V nan = lanes::splat<V>(kNaN<T>);
        const V r = (V)(((I)ret & ok) | ((I)nan & ~ok));
        std::memcpy(out, &r, sizeof r);
    }
};

// One series of `len` bars. The exit offset delay + periods - 1 and the bar
// t + delay are formed only once they are known to lie inside the series, so
// no argument, however large, can make an index wrap around and read outside
// it: such arguments leave the series NaN.
template <class T>
void forward_returns(T* out, const T* open, const T* close, const T* is_calc, std::size_t len, std::uint64_t delay,
                     std::uint64_t periods) {
    // exit = delay + periods - 1 < len, with periods >= 1
    if (delay >= len || periods - 1 >= len - delay) {
        std::fill(out, out + len, kNaN<T>);
        return;
    }
    const std::size_t d = std::size_t(delay), exit = d + std::size_t(periods - 1), n = len - exit;
    constexpr std::size_t W = isa::Target::vector_bytes / sizeof(T);
    std::size_t t = 0;
    for (; t + W <= n; t += W) Bars<T, W>::step(out + t, open + d + t, close + exit + t, is_calc + d + t);
    for (; t < n; ++t) {
        const T o = open[d + t], c = close[exit + t], m = is_calc[d + t];
        const bool ok = m == m && m != T(0) && o == o && o != T(0) && c == c;
        out[t] = ok ? (c - o) / o : kNaN<T>;
    }
    std::fill(out + n, out + len, kNaN<T>);
}

}  // namespace

template <class T, class Isa>
Status ts_fret(const Context& ctx, std::span<T> r, std::span<const T> open, std::span<const T> close,
               std::span<const T> is_calc, std::uint64_t delay, std::uint64_t periods) {
    if (auto e = check_lengths(r, open, close, is_calc)) return e;
    if (periods == 0) {
        std::fill(r.begin(), r.end(), kNaN<T>);
        return success;
    }
    // The one time-series operator whose arrays must split into equal series.
    const frame::SeriesSplit split = frame::series_split(ctx, r.size());
    const std::size_t g = std::max<std::size_t>(ctx.groups, 1);
    if (split.chunk * g != r.size()) return OperatorError::length_mismatch(r.size(), split.chunk * g);
    frame::for_each_series(ctx, r.size(), [&](std::size_t b, std::size_t len) {
        forward_returns(r.data() + b, open.data() + b, close.data() + b, is_calc.data() + b, len, delay, periods);
    });
    return success;
}

template Status ts_fret<double, isa::Target>(const Context&, std::span<double>, std::span<const double>,
                                             std::span<const double>, std::span<const double>, std::uint64_t,
                                             std::uint64_t);
template Status ts_fret<float, isa::Target>(const Context&, std::span<float>, std::span<const float>,
                                            std::span<const float>, std::span<const float>, std::uint64_t,
                                            std::uint64_t);

}  // namespace algo

#include "algo/returns.hpp"

#include <algorithm>
#include <cstddef>

#include "algo/drivers/frame.hpp"

namespace algo {
namespace {

// One series of `len` bars. The exit offset delay + periods - 1 and the bar
// t + delay are formed only once they are known to lie inside the series, so
// no argument, however large, can make an index wrap around and read outside
// it: such arguments leave the series NaN. Bars do not depend on each other,
// and the conditions are selects, so the loop runs as vector instructions.
template <class T>
void forward_returns(T* out, const T* open, const T* close, const T* is_calc, std::size_t len, std::uint64_t delay,
                     std::uint64_t periods) {
    // exit = delay + periods - 1 < len, with periods >= 1
    if (delay >= len || periods - 1 >= len - delay) {
        std::fill(out, out + len, kNaN<T>);
        return;
    }
    const std::size_t d = std::size_t(delay), exit = d + std::size_t(periods - 1);
    const T* o = open + d;
    const T* c = close + exit;
    const T* m = is_calc + d;
    for (std::size_t t = 0, n = len - exit; t < n; ++t) {
        const T in = o[t], out_price = c[t], mask = m[t];
        const bool ok = (mask == mask) & (mask != T(0)) & (in == in) & (in != T(0)) & (out_price == out_price);
        const T ret = (out_price - in) / in;
        out[t] = ok ? ret : kNaN<T>;
    }
    std::fill(out + (len - exit), out + len, kNaN<T>);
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

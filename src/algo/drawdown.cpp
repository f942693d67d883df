#include "algo/drawdown.hpp"

#include <algorithm>
#include <string>

#include "algo/drivers/frame.hpp"

namespace algo {
namespace {

// The running peak depends on where the window starts, so every window is
// walked from its own start. A window whose first valid value is not above 0
// has no drawdown (the peak would be 0 or negative): NaN.
template <class T>
void drawdown(T* out, const T* in, std::size_t len, std::uint64_t periods, std::uint64_t flags) {
    std::fill(out, out + len, kNaN<T>);
    std::uint64_t nans = 0;  // NaN positions inside the window
    for (std::size_t j = 0; j < len; ++j) {
        const T x = in[j];
        if (x != x) ++nans;
        if (j >= periods && in[j - periods] != in[j - periods]) --nans;
        if (x != x) continue;
        const std::size_t s = j + 1 > periods ? std::size_t(j + 1 - periods) : 0;
        if (!admit_window(j + 1 - s, periods, nans, flags, true)) continue;
        std::size_t i = s;
        while (in[i] != in[i]) ++i;  // x itself is valid
        T peak = in[i];
        if (!(peak > T(0))) continue;
        T worst = 0;
        for (; i <= j; ++i) {
            const T v = in[i];
            if (v != v) continue;
            peak = std::max(peak, v);
            const T fall = (v - peak) / peak;
            if (fall < worst) worst = fall;
        }
        out[j] = worst;
    }
}

}  // namespace

template <class T, class Isa>
Status ts_max_drawdown(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    if (auto e = check_lengths(r, input)) return e;
    if (periods == 0)
        return OperatorError::invalid_period("max_drawdown requires periods >= 1, got " + std::to_string(periods));
    const std::uint64_t flags = ctx.flags;
    frame::for_each_series(ctx, r.size(), [&](std::size_t b, std::size_t len) {
        drawdown(r.data() + b, input.data() + b, len, periods, flags);
    });
    return success;
}

template Status ts_max_drawdown<double, isa::Target>(const Context&, std::span<double>, std::span<const double>,
                                                     std::uint64_t);
template Status ts_max_drawdown<float, isa::Target>(const Context&, std::span<float>, std::span<const float>,
                                                    std::uint64_t);

}  // namespace algo

// The sliding-window driver for aggregators that see positions as well as
// values, over one input or several read in step (pairwise validity).
//
// The power-sum statistics run on the lane driver of drivers/rolling.hpp,
// which advances several series at once. Aggregators that keep positions
// (a double-ended queue of positions for extremes, a sorted window for ranks
// and quantiles, a buffer of pairs for selection statistics) or read two
// series (correlations, covariances, regressions) run here, one series at a
// time: the driver owns the window bookkeeping, the aggregator only its
// data.
//
// An aggregator A over element type T with inputs of types In... provides
//   static constexpr bool short_windows;      // see admit_window
//   static constexpr std::uint64_t min_count; // valid positions a window needs
//   void reset();                             // a series starts; keep capacity
// or, in place of reset(), for an aggregator that looks at the whole series
// first (to rank its values once):
//   void start(std::size_t len, const In*... in);
//   void add(std::size_t pos, In... x);       // valid position pos enters
//   void remove(std::size_t pos, In... x);    // valid position pos leaves
//   T value(std::size_t pos, std::uint64_t n, In... x);  // the result at pos,
//                                             // n valid positions in its window
// and is made once per task by make(capacity), capacity being the most
// positions a window of the call can hold: min(periods, series length).
// A position is valid when every input is valid there (not NaN). The driver
// writes value() where the position is valid, the window is admitted by
// admit_window and holds at least min_count valid positions; every other
// position of r is NaN.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "algo/drivers/frame.hpp"

namespace algo::window {

template <class X>
inline bool valid(X x) {
    if constexpr (std::is_floating_point_v<X>) return x == x;
    else return true;  // bool and integer inputs have no missing value
}

// One series of `len` positions: out and in... point at its first position.
template <class A, class T, class... In>
void slide_series(A& agg, std::uint64_t periods, std::uint64_t flags, T* out, std::size_t len,
                  const In*... in) {
    std::fill(out, out + len, kNaN<T>);
    if constexpr (requires { agg.start(len, in...); }) agg.start(len, in...);
    else agg.reset();
    std::uint64_t nans = 0;  // invalid positions inside the window
    for (std::size_t j = 0; j < len; ++j) {
        const bool ok = (valid(in[j]) && ...);
        if (ok) agg.add(j, in[j]...);
        else ++nans;
        if (j >= periods) {
            const std::size_t k = j - std::size_t(periods);
            if ((valid(in[k]) && ...)) agg.remove(k, in[k]...);
            else --nans;
        }
        const std::uint64_t width = std::min<std::uint64_t>(j + 1, periods);
        if (ok && width - nans >= A::min_count && admit_window(width, periods, nans, flags, A::short_windows))
            out[j] = agg.value(j, width - nans, in[j]...);
    }
}

// The window statistic of aggregator `make(capacity)` over every series of
// the inputs; lengths checked and periods >= 1 by the caller.
template <class Make, class T, class... In>
void slide(const Context& ctx, std::span<T> r, std::uint64_t periods, Make&& make, std::span<const In>... in) {
    const frame::SeriesSplit split = frame::series_split(ctx, r.size());
    const std::size_t capacity = std::size_t(std::min<std::uint64_t>(periods, split.chunk));
    const std::uint64_t flags = ctx.flags;
    frame::for_each_series_range(split, [&](std::size_t first, std::size_t end) {
        auto agg = make(capacity);  // once per task, reused for every series
        for (std::size_t i = first; i < end; ++i) {
            const std::size_t b = split.begin(i);
            slide_series(agg, periods, flags, r.data() + b, split.length(i), (in.data() + b)...);
        }
    }, frame::kStatGrainElements);
}

}  // namespace algo::window

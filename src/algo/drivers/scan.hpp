// The scan driver: a state carried along each series and updated at every
// position, for recurrences (exponential averages), bars since an event,
// running totals and crossings.
//
// A scan S over inputs of types In... with results of type R provides
//   void reset();                       // a series starts
//   R step(std::size_t pos, In... x);   // the result at pos (NaN, false, ...)
// and is made once per task by make(). Every position of r is written by
// step(), so nothing is prefilled. Inputs are read as they are: whether a
// NaN resets, carries or blocks the state is the scan's own rule.
#pragma once

#include <cstddef>
#include <span>

#include "algo/drivers/frame.hpp"

namespace algo::scan {

template <class Make, class R, class... In>
void run(const Context& ctx, std::span<R> r, Make&& make, std::span<const In>... in) {
    const frame::SeriesSplit split = frame::series_split(ctx, r.size());
    frame::for_each_series_range(split, [&](std::size_t first, std::size_t end) {
        auto s = make();
        for (std::size_t i = first; i < end; ++i) {
            const std::size_t b = split.begin(i), len = split.length(i);
            R* out = r.data() + b;
            s.reset();
            for (std::size_t j = 0; j < len; ++j) out[j] = s.step(j, in[b + j]...);
        }
    });
}

// periods >= 1, lengths checked by the caller.
template <class Make, class R, class... In>
void window(const Context& ctx, std::span<R> r, std::uint64_t periods, Make&& make, std::span<const In>... in) {
    const frame::SeriesSplit split = frame::series_split(ctx, r.size());
    frame::for_each_series_range(split, [&](std::size_t first, std::size_t end) {
        auto s = make();
        for (std::size_t i = first; i < end; ++i) {
            const std::size_t b = split.begin(i), len = split.length(i);
            R* out = r.data() + b;
            s.reset((in.data() + b)...);
            const std::size_t warm = std::size_t(std::min<std::uint64_t>(periods, len));
            for (std::size_t j = 0; j < warm; ++j) {
                s.enter(in[b + j]...);
                out[j] = s.value(j, j + 1, in[b + j]...);
            }
            for (std::size_t j = warm; j < len; ++j) {
                s.enter(in[b + j]...);
                s.leave(in[b + j - warm]...);
                out[j] = s.value(j, periods, in[b + j]...);
            }
        }
    });
}

}  // namespace algo::scan

// The two ways a kernel cuts its work into tasks: one task per instrument
// series (time-series operators) or one per time index (cross-sectional).
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <span>
#include <string>

#include "algo/drivers/isa.hpp"
#include "lib/context.hpp"
#include "lib/error.hpp"
#include "lib/pool.hpp"

namespace algo {

template <class T>
inline constexpr T kNaN = std::numeric_limits<T>::quiet_NaN();

template <class T>
inline constexpr T kEps = std::numeric_limits<T>::epsilon();

// Every input must have the length of `r`; the error names the first input's
// length even when a later input is the one that differs.
template <class R, class First, class... Rest>
Status check_lengths(const R& r, const First& first, const Rest&... rest) {
    if (first.size() != r.size() || ((rest.size() != r.size()) || ...))
        return OperatorError::length_mismatch(r.size(), first.size());
    return success;
}

namespace frame {

// The least work worth handing to another thread, in elements: some
// microseconds, about what waking a sleeping worker costs the calling thread.
// A scan along a series (a shift, a fill, a running sum) takes a fraction of a
// nanosecond per element, a rolling statistic or a cross-sectional one a few.
inline constexpr std::size_t kGrainElements = 16384;
inline constexpr std::size_t kStatGrainElements = 4096;

// Consecutive chunks of ⌊N / max(groups, 1)⌋ elements (the last may be
// shorter); each chunk is one independent series.
struct SeriesSplit {
    std::size_t n = 0;
    std::size_t chunk = 1;

    std::size_t count() const { return n == 0 ? 0 : (n + chunk - 1) / chunk; }
    std::size_t begin(std::size_t i) const { return i * chunk; }
    std::size_t length(std::size_t i) const { return std::min(chunk, n - i * chunk); }
};

inline SeriesSplit series_split(const Context& ctx, std::size_t n) {
    const std::size_t g = std::max<std::size_t>(ctx.groups, 1);
    return SeriesSplit{n, (n == 0 || n < g) ? 1 : n / g};
}

// Runs f(first, end) over ranges of series indexes on the worker pool: a
// task that owns scratch buffers makes them once per range. `grain`: the
// elements a task must carry to be worth another thread.
template <class F>
void for_each_series_range(const SeriesSplit& s, F&& f, std::size_t grain = kGrainElements) {
    pool::parallel_for(s.count(), std::max<std::size_t>(1, grain / s.chunk), f);
}

// Runs f(begin, length) once per series chunk on the worker pool.
template <class F>
void for_each_series(const Context& ctx, std::size_t n, F&& f) {
    const SeriesSplit s = series_split(ctx, n);
    for_each_series_range(s, [&](std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i) f(s.begin(i), s.length(i));
    });
}

// The cross-sections of a flat array: time index t of instrument g is at
// position g * T + t.
struct CrossSplit {
    std::size_t groups = 0;
    std::size_t times = 0;  // time indexes: the length of every series
};

// The frame's checks after the length check: at least two instruments, and a
// length the layout fits.
inline Status cross_check(const Context& ctx, std::size_t n, CrossSplit& out) {
    if (ctx.groups < 2)
        return OperatorError::invalid_parameter(std::string(ctx.kernel) + " requires ctx.groups >= 2 (got " +
                                                std::to_string(ctx.groups) +
                                                "); set_ctx(groups=N) before calling");
    const std::size_t g = ctx.groups;
    const std::size_t times = n < g ? 1 : n / g;
    if (g * times != n) return OperatorError::length_mismatch(n, g * times);
    out = CrossSplit{g, times};
    return success;
}

// Runs f(t_begin, t_end) over blocks of consecutive time indexes on the worker
// pool. A cross-section is strided by T elements, so a task that takes a block
// of neighbouring time indexes uses every cache line it loads.
template <class F>
void for_each_time_block(const CrossSplit& s, F&& f) {
    pool::parallel_for(s.times, std::max<std::size_t>(1, kStatGrainElements / std::max<std::size_t>(s.groups, 1)), f);
}

}  // namespace frame
}  // namespace algo

/*
 * Highest or lowest values, and the positions since them, for ts_hhv, ts_llv, ts_hhvbars and
 * ts_llvbars, all routed through one template chosen by direction and by output kind. periods >= 1
 * slides a monotonic queue over each window through monotonic::slide_blocked. periods = 0 runs a
 * Cumulative per series through scan::run, which keeps state across step calls, so positions must
 * arrive in ascending order.
 */
#include "algo/extremum.hpp"

#include "algo/drivers/frame.hpp"
#include "algo/drivers/scan.hpp"
#include "algo/monotonic.hpp"

namespace algo {
namespace {

// The extreme from the start of the series. Without SKIP_NAN the first NaN
// blocks every later output, while the extreme itself runs on.
template <class T, class Dir, bool Bars>
struct Cumulative {
    // Copied from ctx.skip_nan() when the factory builds the aggregator.
    bool skip_nan;
    T extreme{};
    std::size_t at = 0;
    bool seen = false, blocked = false;

    // extreme and at are left stale; the next valid step overwrites them because seen is false.
    void reset() { seen = blocked = false; }
    T step(std::size_t j, T x) {
        // Only NaN fails x == x. Its output is always NaN, and without skip_nan it blocks every
        // later output too.
        if (x != x) {
            blocked = blocked || !skip_nan;
            return kNaN<T>;
        }
        if (!seen || Dir::replaces(x, extreme)) {
            extreme = x;
            at = j;
        }
        seen = true;
        // A blocked series keeps tracking its extreme: hhv without skip_nan over 1, NaN, 3 gives
        // 1, NaN, NaN, while extreme ends at 3.
        if (blocked) return kNaN<T>;
        // Positions since the extreme: an extreme at position 2 and j = 5 give 3.
        if constexpr (Bars) return T(j - at);
        else return extreme;
    }
};

template <class T, class Dir, bool Bars>
Status extreme(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    if (auto e = check_lengths(r, input)) return e;
    if (periods == 0) {
        const bool skip = ctx.skip_nan();
        scan::run(ctx, r, [skip] { return Cumulative<T, Dir, Bars>{skip}; }, input);
        return success;
    }
    using Agg = monotonic::Extreme<T, Dir, Bars>;
    // slide_blocked calls the factory with a capacity, and each aggregator gets a queue of that
    // size.
    monotonic::slide_blocked<monotonic::ExtremeBlocks<T, Dir, Bars>>(
        ctx, r, periods, [](std::size_t capacity) { return Agg{monotonic::Queue<T, Dir>(capacity)}; }, input);
    return success;
}

}  // namespace

template <class T, class Isa>
Status ts_hhv(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    return extreme<T, monotonic::Highest, false>(ctx, r, input, periods);
}

template <class T, class Isa>
Status ts_llv(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    return extreme<T, monotonic::Lowest, false>(ctx, r, input, periods);
}

template <class T, class Isa>
Status ts_hhvbars(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    return extreme<T, monotonic::Highest, true>(ctx, r, input, periods);
}

template <class T, class Isa>
Status ts_llvbars(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    return extreme<T, monotonic::Lowest, true>(ctx, r, input, periods);
}

template Status ts_hhv<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_hhv<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);
template Status ts_llv<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_llv<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);
template Status ts_hhvbars<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_hhvbars<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);
template Status ts_llvbars<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_llvbars<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);

}  // namespace algo

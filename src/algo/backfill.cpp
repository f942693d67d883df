/*
 * Forward-fills missing values and counts NaNs, either since the series start or over a rolling
 * window. Each operator is a small state object that the scan driver builds from a factory lambda
 * and steps through the input: reset clears it, then step (or enter, leave and value) advances it.
 */
#include "algo/backfill.hpp"

#include "algo/drivers/scan.hpp"

namespace algo {
namespace {

// The latest valid value so far; NaN until the first.
template <class T>
struct Latest {
    T last;
    // reset must run before the first step, as last has no initialiser. For example, NaN, 2, NaN,
    // 5 gives NaN, 2, 2, 5.
    void reset() { last = kNaN<T>; }
    T step(std::size_t, T x) {
        last = (x == x) ? x : last;
        return last;
    }
};

template <class T>
struct NansSince {
    std::uint64_t c;
    void reset() { c = 0; }
    T step(std::size_t, T x) {
        // x != x is 1 only for NaN, so 1, NaN, NaN, 3 gives 0, 1, 2, 2.
        c += x != x;
        return T(c);
    }
};

// With FULL_WINDOW only full windows are written.
template <class T>
struct NansWindow {
    std::uint64_t periods;
    bool full;
    std::uint64_t c{};
    void reset(const T*) { c = 0; }
    void enter(T x) { c += x != x; }
    // leave undoes enter for the same value, so c stays the NaN count of the values currently in
    // the window.
    void leave(T x) { c -= x != x; }
    // With FULL_WINDOW and periods 3, the first two positions give NaN whatever they hold.
    T value(std::size_t, std::uint64_t len, T) const { return (full && len < periods) ? kNaN<T> : T(c); }
};

}  // namespace

template <class T, class Isa>
Status ts_count_nans(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    if (auto e = check_lengths(r, input)) return e;
    // periods 0 takes the cumulative count, and any other value the window of that length.
    if (periods == 0) scan::run(ctx, r, [] { return NansSince<T>{}; }, input);
    else scan::window(ctx, r, periods, [&] { return NansWindow<T>{periods, ctx.full_window()}; }, input);
    return success;
}

template <class T, class Isa>
Status ts_backfill(const Context& ctx, std::span<T> r, std::span<const T> input) {
    if (auto e = check_lengths(r, input)) return e;
    scan::run(ctx, r, [] { return Latest<T>{}; }, input);
    return success;
}

template Status ts_backfill<double, isa::Target>(const Context&, std::span<double>, std::span<const double>);
template Status ts_backfill<float, isa::Target>(const Context&, std::span<float>, std::span<const float>);
template Status ts_count_nans<double, isa::Target>(const Context&, std::span<double>, std::span<const double>,
                                                   std::uint64_t);
template Status ts_count_nans<float, isa::Target>(const Context&, std::span<float>, std::span<const float>,
                                                  std::uint64_t);

}  // namespace algo

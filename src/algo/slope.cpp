#include "algo/slope.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

#include "algo/drivers/pairs.hpp"
#include "algo/stats.hpp"

namespace algo {
namespace {

// The running sums of one series against its time coordinate: n (valid
// values), S = Σy, W = Σ j·y with j = 1 .. n the ordinal of each valid value
// in the window, Q = Σy². Adding a valid y: n + 1, S + y, W + n·y with the new
// n, Q + y². Removing the oldest valid value g (ordinal 1) renumbers the rest:
// W − S with S still holding g, then S − g, Q − g², n − 1. A NaN position
// changes nothing (one = 0, y = 0).
template <class T, class V>
struct TimeSums {
    static constexpr int inputs = 1;
    static constexpr std::uint64_t min_count = 2;
    static constexpr bool short_windows = false;
    V s[4]{};  // n, S, W, Q

    void add(V one, V y, V) {
        s[0] += one;
        s[1] += y;
        s[2] += s[0] * y;
        s[3] += y * y;
    }
    void remove(V one, V g, V) {
        s[2] -= one != T(0) ? s[1] : V{};
        s[1] -= g;
        s[3] -= g * g;
        s[0] -= one;
    }
    void add_infinite(T ordinal, T y, T) {
        s[1] += y;
        s[2] += ordinal * y;
        s[3] += y * y;
    }

    // The closed forms for x = 0 .. n - 1: Σx, Σx², Σxy and D = Σx²·N − Σx·Σx.
    struct Line {
        V sx, sxx, sxy, d;
    };
    Line line(V n) const {
        const V sx = ((n - T(1)) * n) * T(0.5);
        const V sxx = (((n - T(1)) * n) * (T(2) * n - T(1))) / T(6);
        const V sxy = s[2] - s[1];
        return {sx, sxx, sxy, sxx * n - sx * sx};
    }
};

template <class T, class V>
struct Slope : TimeSums<T, V> {
    V value(V n, V, V) const {
        const auto l = this->line(n);
        const V b = (l.sxy * n - l.sx * this->s[1]) / l.d;
        return l.d == T(0) ? lanes::splat<V>(kNaN<T>) : b;
    }
};

template <class T, class V>
struct Intercept : TimeSums<T, V> {
    V value(V n, V, V) const {
        const auto l = this->line(n);
        const V a = (l.sxx * this->s[1] - l.sxy * l.sx) / l.d;
        return l.d == T(0) ? lanes::splat<V>(kNaN<T>) : a;
    }
};

template <class T, class V>
struct TimeCorr : TimeSums<T, V> {
    V value(V n, V, V) const {
        const auto l = this->line(n);
        const V S = this->s[1];
        const V den = l.d * (this->s[3] * n - S * S);
        const V c = (l.sxy * n - l.sx * S) / lanes::root(den);
        return den > T(0) ? c : lanes::splat<V>(kNaN<T>);
    }
};

// The length check, then all NaN for periods <= 1 (no window holds two values).
template <template <class, class> class Acc, class T>
Status against_time(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    if (auto e = check_lengths(r, input)) return e;
    pairs::run<Acc>(ctx, r, input, input, periods);
    return success;
}

}  // namespace

template <class T, class Isa>
Status ts_slope(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    return against_time<Slope>(ctx, r, input, periods);
}

template <class T, class Isa>
Status ts_intercept(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    return against_time<Intercept>(ctx, r, input, periods);
}

template <class T, class Isa>
Status ts_corr(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods,
               std::uint64_t rank) {
    if (rank == 0) return against_time<TimeCorr>(ctx, r, input, periods);
    if (auto e = check_lengths(r, input)) return e;
    if (periods <= 1) {
        std::fill(r.begin(), r.end(), kNaN<T>);
        return success;
    }
    rank_corr_time<T, Isa>(ctx, r, input, periods);
    return success;
}

template Status ts_slope<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_slope<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);
template Status ts_intercept<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_intercept<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);
template Status ts_corr<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t, std::uint64_t);
template Status ts_corr<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t, std::uint64_t);

}  // namespace algo

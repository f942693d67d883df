#include "algo/sum.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "algo/drivers/frame.hpp"
#include "algo/drivers/scan.hpp"
#include "algo/drivers/rolling.hpp"

namespace algo {
namespace {

// The running total from the first valid value; a NaN repeats the total so
// far, or stays NaN while nothing valid has been seen.
template <class T>
struct RunningTotal {
    T total;
    bool seen;
    void reset() {
        total = 0;
        seen = false;
    }
    T step(std::size_t, T x) {
        if (x == x) {
            total += x;
            seen = true;
        }
        return seen ? total : kNaN<T>;
    }
};

template <class T>
inline constexpr T kInf = std::numeric_limits<T>::infinity();

// The window sum of the selected values. Infinities are counted beside the
// running sum instead of entering it: once one had left, inf - inf would
// leave NaN for the rest of the series, so an infinity matters only to the
// windows that hold it.
template <class T>
struct SumIfWindow {
    std::uint64_t periods, flags;
    T sum{};
    std::uint64_t nans{}, pinf{}, ninf{};  // selected NaN, +inf and -inf in the window

    void reset(const T*, const std::uint8_t*) {
        sum = 0;
        nans = pinf = ninf = 0;
    }
    void enter(T x, std::uint8_t c) {
        if (!c) return;
        if (x != x) ++nans;
        else if (x == kInf<T>) ++pinf;
        else if (x == -kInf<T>) ++ninf;
        else sum += x;
    }
    void leave(T x, std::uint8_t c) {
        if (!c) return;
        if (x != x) --nans;
        else if (x == kInf<T>) --pinf;
        else if (x == -kInf<T>) --ninf;
        else sum -= x;
    }
    T value(std::size_t, std::uint64_t len, T x, std::uint8_t) const {
        if (x != x || !admit_window(len, periods, nans, flags, true)) return kNaN<T>;
        if (pinf | ninf) return ninf == 0 ? kInf<T> : (pinf == 0 ? -kInf<T> : kNaN<T>);
        return sum;
    }
};

// The running total of the selected values. Without SKIP_NAN a selected NaN
// poisons the rest of the series.
template <class T>
struct SumIfSince {
    bool skip;
    T sum{};
    bool started{}, poisoned{};
    void reset() {
        sum = 0;
        started = poisoned = false;
    }
    T step(std::size_t, T x, std::uint8_t c) {
        if (x != x) {
            poisoned = poisoned || (c && !skip);
            return kNaN<T>;
        }
        if (c) {
            sum += x;
            started = true;
        }
        return (started && !poisoned) ? sum : kNaN<T>;
    }
};

// ts_sumbars, one series. Every window is summed afresh, in position order,
// and walked value by value, as the operator is defined. Full windows are
// taken Q positions at a time: lane q follows position j + q, and at each
// step the lanes read neighbouring elements (the windows of neighbouring
// positions are one element apart), so the loops over lanes run as vector
// instructions while every lane adds exactly the values, in exactly the
// order, of its own window. Adding 0 in place of a NaN leaves a running
// total unchanged: it starts at +0 and never becomes -0.
template <class T>
struct SumBars {
    static constexpr std::size_t Q = 64 / sizeof(T);
    std::uint64_t periods, flags;
    T ratio;
    bool forward;

    static T valid_or_zero(T v) { return v == v ? v : T(0); }

    // Positions j0 .. j0 + M - 1 (M <= Q) whose windows all have `len`
    // positions, the window of j0 starting at `start`; M = 1 serves the
    // short windows at a series' start.
    template <std::size_t M>
    void block(const T* x, std::size_t j0, std::size_t start, std::size_t len, const bool* write, T* out) const {
        T total[M], target[M], run[M];
        std::uint64_t count[M];
        bool found[M];
        for (std::size_t q = 0; q < M; ++q) total[q] = T(0);
        for (std::size_t o = 0; o < len; ++o)
            for (std::size_t q = 0; q < M; ++q) total[q] += valid_or_zero(x[start + q + o]);
        for (std::size_t q = 0; q < M; ++q) {
            target[q] = total[q] * ratio;
            run[q] = T(0);
            count[q] = 0;
            found[q] = false;
        }
        // forward: lane q reads start + q + o; backward: j0 + q - o.
        const T* base = forward ? x + start : x + j0;
        const std::ptrdiff_t dir = forward ? 1 : -1;
        for (std::size_t o = 0; o < len;) {
            const std::size_t stop = std::min(len, o + 8);
            for (; o < stop; ++o) {
                const T* at = base + dir * std::ptrdiff_t(o);
                for (std::size_t q = 0; q < M; ++q) {
                    const T v = at[q];
                    const bool ok = v == v;
                    run[q] += ok ? v : T(0);
                    count[q] += !found[q] & ok;
                    found[q] = found[q] | (ok & (target[q] <= run[q]));
                }
            }
            bool all = true;
            for (std::size_t q = 0; q < M; ++q) all &= found[q];
            if (all) break;
        }
        for (std::size_t q = 0; q < M; ++q)
            if (write[q] && found[q]) out[j0 + q] = T(count[q]);
    }

    void series(const T* x, T* out, std::size_t len) const {
        std::fill(out, out + len, kNaN<T>);
        bool write[Q];
        std::uint64_t nans = 0;  // NaN positions in the window of j
        const auto admitted = [&](std::size_t j) {
            nans += x[j] != x[j];
            if (j >= periods) nans -= x[j - periods] != x[j - periods];
            const std::uint64_t width = std::min<std::uint64_t>(j + 1, periods);
            return x[j] == x[j] && admit_window(width, periods, nans, flags, true);
        };
        const std::size_t warm = std::size_t(std::min<std::uint64_t>(periods - 1, len));
        for (std::size_t j = 0; j < warm; ++j) {
            write[0] = admitted(j);
            if (write[0]) block<1>(x, j, 0, j + 1, write, out);
        }
        const std::size_t p = std::size_t(periods);  // periods <= len here
        std::size_t j = warm;
        for (; j + Q <= len; j += Q) {
            bool any = false;
            for (std::size_t q = 0; q < Q; ++q) any |= (write[q] = admitted(j + q));
            if (any) block<Q>(x, j, j + 1 - p, p, write, out);
        }
        for (; j < len; ++j) {
            write[0] = admitted(j);
            if (write[0]) block<1>(x, j, j + 1 - p, p, write, out);
        }
    }
};

// The shortest digits that read back as v, written out without exponent
// (1e20f reads "100000002004087730000": the digits of the shortest form,
// then zeros, not the value's exact digits).
std::string shortest(double v) {
    if (v != v) return "NaN";
    if (v == std::numeric_limits<double>::infinity()) return "inf";
    if (v == -std::numeric_limits<double>::infinity()) return "-inf";
    char buf[64];
    const char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
    const std::string sci(static_cast<const char*>(buf), end);  // [-]d[.ddd]e(+|-)xx
    const std::size_t e_at = sci.find('e');
    std::string out = sci[0] == '-' ? "-" : "";
    std::string digits;
    for (std::size_t i = out.size(); i < e_at; ++i)
        if (sci[i] != '.') digits += sci[i];
    const int exp = std::stoi(sci.substr(e_at + 1));  // the first digit's power of ten
    const int n = int(digits.size());
    if (exp < 0) return out + "0." + std::string(std::size_t(-exp - 1), '0') + digits;
    if (exp + 1 >= n) return out + digits + std::string(std::size_t(exp + 1 - n), '0');
    return out + digits.substr(0, std::size_t(exp + 1)) + "." + digits.substr(std::size_t(exp + 1));
}

}  // namespace

template <class T, class Isa>
Status ts_sumif(const Context& ctx, std::span<T> r, std::span<const T> input, std::span<const std::uint8_t> condition,
                std::uint64_t periods) {
    if (auto e = check_lengths(r, input, condition)) return e;
    if (periods != 0)
        scan::window(ctx, r, periods, [&] { return SumIfWindow<T>{periods, ctx.flags}; }, input, condition);
    else
        scan::run(ctx, r, [&] { return SumIfSince<T>{ctx.skip_nan()}; }, input, condition);
    return success;
}

template <class T, class Isa>
Status ts_sumbars(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods, T ratio,
                  std::uint64_t direction) {
    if (auto e = check_lengths(r, input)) return e;
    if (periods == 0) {
        std::fill(r.begin(), r.end(), kNaN<T>);
        return success;
    }
    if (!(ratio > T(0) && ratio <= T(1)))
        return OperatorError::invalid_parameter("ts_sumbars requires ratio in (0, 1], got " + shortest(double(ratio)));
    if (direction >= 2)
        return OperatorError::invalid_parameter("ts_sumbars direction must be 0 (backward) or 1 (forward), got " +
                                                std::to_string(direction));
    const SumBars<T> bars{periods, ctx.flags, ratio, direction == 1};
    const frame::SeriesSplit split = frame::series_split(ctx, r.size());
    frame::for_each_series_range(split, [&](std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i)
            bars.series(input.data() + split.begin(i), r.data() + split.begin(i), split.length(i));
    }, frame::kStatGrainElements);
    return success;
}

template <class T, class Isa>
Status ts_sum(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    if (auto e = check_lengths(r, input)) return e;
    if (periods != 0) {
        rolling::run_acc<rolling::Sum>(ctx, r, input, periods);
        return success;
    }
    // The option bits do not apply to the running total.
    scan::run(ctx, r, [] { return RunningTotal<T>{}; }, input);
    return success;
}

template Status ts_sum<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_sum<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);
template Status ts_sumif<double, isa::Target>(const Context&, std::span<double>, std::span<const double>,
                                              std::span<const std::uint8_t>, std::uint64_t);
template Status ts_sumif<float, isa::Target>(const Context&, std::span<float>, std::span<const float>,
                                             std::span<const std::uint8_t>, std::uint64_t);
template Status ts_sumbars<double, isa::Target>(const Context&, std::span<double>, std::span<const double>,
                                                std::uint64_t, double, std::uint64_t);
template Status ts_sumbars<float, isa::Target>(const Context&, std::span<float>, std::span<const float>,
                                               std::uint64_t, float, std::uint64_t);

}  // namespace algo

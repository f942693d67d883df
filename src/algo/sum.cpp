#include "algo/sum.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "algo/drivers/frame.hpp"
#include "algo/drivers/lanes.hpp"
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

// x where keep holds, else +0, by masking its bits: compilers turn `keep ? x
// : 0` into a branch, mispredicted half the time on conditions.
template <class T>
inline T keep_if(bool keep, T x) {
    using U = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
    return std::bit_cast<T>(std::bit_cast<U>(x) & (U(0) - U(keep)));
}

// The window sum of the selected values. Infinities are counted beside the
// running sum instead of entering it: once one had left, inf - inf would
// leave NaN for the rest of the series, so an infinity matters only to the
// windows that hold it.
//
// Conditions are as often true as not, so the updates select rather than
// branch: a value left out adds 0, which changes no running sum (it starts at
// +0 and never becomes -0).
template <class T>
struct SumIfWindow {
    std::uint64_t periods, flags;
    T sum{};
    std::uint64_t nans{}, pinf{}, ninf{};  // selected NaN, +inf and -inf in the window

    void reset(const T*, const std::uint8_t*) {
        sum = 0;
        nans = pinf = ninf = 0;
    }
    // A selected finite value enters the sum; a selected NaN or infinity
    // (rare: a predictable branch) is counted instead.
    template <int Sign>
    void update(T x, std::uint8_t c) {
        const bool selected = c != 0, finite = std::abs(x) <= std::numeric_limits<T>::max();
        if constexpr (Sign > 0) sum += keep_if(selected & finite, x);
        else sum -= keep_if(selected & finite, x);
        if (selected & !finite) [[unlikely]] {
            if (x != x) nans += Sign;
            else if (x > T(0)) pinf += Sign;
            else ninf += Sign;
        }
    }
    void enter(T x, std::uint8_t c) { update<+1>(x, c); }
    void leave(T x, std::uint8_t c) { update<-1>(x, c); }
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
        const bool valid = x == x, selected = c != 0;
        poisoned = poisoned | (!valid & selected & !skip);
        // a left-out value adds 0: no change to a running sum, which is never -0
        sum += keep_if(valid & selected, x);
        started = started | (valid & selected);
        return (valid & started & !poisoned) ? sum : kNaN<T>;
    }
};

// ts_sumbars, one series. Every window is summed afresh, in position order,
// and walked value by value, as the operator is defined. Full windows are
// taken Q positions at a time in vector lanes: lane q follows position j + q,
// and at each step the lanes read neighbouring elements (the windows of
// neighbouring positions are one element apart), so one vector instruction
// advances Q windows while every lane adds exactly the values, in exactly
// the order, of its own window. Adding 0 in place of a NaN leaves a running
// total unchanged: it starts at +0 and never becomes -0.
template <class T>
struct SumBars {
    static constexpr std::size_t W = isa::Target::vector_bytes / sizeof(T);  // lanes per vector
    static constexpr std::size_t NV = 4;  // independent vectors: their additions overlap
    static constexpr std::size_t Q = W * NV;
    using V = lanes::Vec<T, W>;
    using I = lanes::Vec<std::conditional_t<sizeof(T) == 8, std::int64_t, std::int32_t>, W>;  // lane masks

    std::uint64_t periods, flags;
    T ratio;
    bool forward;

    static V load(const T* p) {
        V v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static V valid_or_zero(V v) { return (V)((I)v & (I)(v == v)); }

    // The Q positions j0 .. j0 + Q - 1, whose windows of `len` positions start
    // at start .. start + Q - 1.
    void block(const T* x, std::size_t j0, std::size_t start, std::size_t len, const bool* write, T* out) const {
        V total[NV], target[NV], run[NV];
        I count[NV], found[NV];
        for (std::size_t n = 0; n < NV; ++n) total[n] = V{};
        for (std::size_t o = 0; o < len; ++o)
            for (std::size_t n = 0; n < NV; ++n) total[n] += valid_or_zero(load(x + start + n * W + o));
        for (std::size_t n = 0; n < NV; ++n) {
            target[n] = total[n] * ratio;
            run[n] = V{};
            count[n] = found[n] = I{};
        }
        // forward: lane q reads start + q + o; backward: j0 + q - o.
        const T* base = forward ? x + start : x + j0;
        const std::ptrdiff_t dir = forward ? 1 : -1;
        for (std::size_t o = 0; o < len;) {
            for (const std::size_t stop = std::min(len, o + 8); o < stop; ++o) {
                const T* at = base + dir * std::ptrdiff_t(o);
                for (std::size_t n = 0; n < NV; ++n) {
                    const V v = load(at + n * W);
                    const I ok = (I)(v == v);
                    run[n] += (V)((I)v & ok);
                    count[n] -= ~found[n] & ok;  // +1 for a value added before the target is reached
                    found[n] |= ok & (I)(target[n] <= run[n]);
                }
            }
            I all = found[0];
            for (std::size_t n = 1; n < NV; ++n) all &= found[n];
            bool done = true;
            for (std::size_t w = 0; w < W; ++w) done &= all[w] != 0;
            if (done) break;
        }
        for (std::size_t n = 0; n < NV; ++n)
            for (std::size_t w = 0; w < W; ++w)
                if (write[n * W + w] && found[n][w]) out[j0 + n * W + w] = T(count[n][w]);
    }

    // One position whose window of `len` positions starts at `start`.
    void single(const T* x, std::size_t j, std::size_t start, std::size_t len, T* out) const {
        T total = T(0);
        for (std::size_t p = start; p <= j; ++p)
            if (x[p] == x[p]) total += x[p];
        const T target = total * ratio;
        T run = T(0);
        std::uint64_t count = 0;
        for (std::size_t o = 0; o < len; ++o) {
            const T v = forward ? x[start + o] : x[j - o];
            if (v != v) continue;
            run += v;
            ++count;
            if (target <= run) {
                out[j] = T(count);
                return;
            }
        }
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
        for (std::size_t j = 0; j < warm; ++j)
            if (admitted(j)) single(x, j, 0, j + 1, out);
        const std::size_t p = std::size_t(periods);  // periods <= len here
        std::size_t j = warm;
        for (; j + Q <= len; j += Q) {
            bool any = false;
            for (std::size_t q = 0; q < Q; ++q) any |= (write[q] = admitted(j + q));
            if (any) block(x, j, j + 1 - p, p, write, out);
        }
        for (; j < len; ++j)
            if (admitted(j)) single(x, j, j + 1 - p, p, out);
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

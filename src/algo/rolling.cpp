#include "algo/rolling.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "algo/frame.hpp"

namespace algo {
namespace rolling {
namespace {

// ---------------------------------------------------------------------------
// Accumulators. Each keeps the running power sums its value needs, over the
// finite values of the window; the driver counts values and infinities. An
// accumulator states:
//   min_count      valid values a window needs before a value is written
//   short_windows  whether windows shorter than `periods` at the start of a
//                  series are admitted (without option bits)
//   signed_inf     whether an infinity in the window is the result itself
//                  (sums and means) rather than NaN
//   add / remove   the update of the sums by a finite value
//   value(n, x)    the result for n valid values, x the current value
// Every formula keeps the grouping of its written form: the order of the
// floating-point operations is part of the result.
// ---------------------------------------------------------------------------

template <class T>
struct Sum {
    static constexpr std::int64_t min_count = 1;
    static constexpr bool short_windows = true;
    static constexpr bool signed_inf = true;
    T s1 = 0;
    void add(T x) { s1 += x; }
    void remove(T x) { s1 -= x; }
    T value(T, T) const { return s1; }
};

template <class T>
struct Mean : Sum<T> {
    T value(T n, T) const { return this->s1 / n; }
};

// S1 and S2, and the sample variance (S2 - S1*S1/n) / (n - 1) from them.
template <class T>
struct Moments2 {
    static constexpr std::int64_t min_count = 2;
    static constexpr bool short_windows = false;
    static constexpr bool signed_inf = false;
    T s1 = 0, s2 = 0;
    void add(T x) {
        s1 += x;
        s2 += x * x;
    }
    void remove(T x) {
        s1 -= x;
        s2 -= x * x;
    }
    T variance(T n) const { return (s2 - (s1 * s1) / n) / (n - T(1)); }
};

template <class T>
struct Var : Moments2<T> {
    // Rounding can push V below zero; NaN stays NaN.
    T value(T n, T) const {
        const T v = this->variance(n);
        return v < T(0) ? T(0) : v;
    }
};

template <class T>
struct Stddev : Moments2<T> {
    T value(T n, T) const {
        const T v = this->variance(n);
        return v < T(0) ? T(0) : std::sqrt(v);
    }
};

template <class T>
struct Zscore : Moments2<T> {
    T value(T n, T x) const {
        const T v = this->variance(n);
        if (std::abs(v) < kEps<T> || v < T(0)) return T(0);
        return (x - this->s1 / n) / std::sqrt(v);
    }
};

template <class T>
struct Sharpe : Moments2<T> {
    static constexpr bool short_windows = true;
    // Population variance, no annualisation.
    T value(T n, T) const {
        const T mu = this->s1 / n;
        const T p = this->s2 / n - mu * mu;
        if (p <= T(0)) return kNaN<T>;
        return mu / std::sqrt(p);
    }
};

template <class T>
struct Skewness {
    static constexpr std::int64_t min_count = 3;
    static constexpr bool short_windows = false;
    static constexpr bool signed_inf = false;
    T s1 = 0, s2 = 0, s3 = 0;
    void add(T x) {
        const T x2 = x * x;
        s1 += x;
        s2 += x2;
        s3 += x * x2;
    }
    void remove(T x) {
        const T x2 = x * x;
        s1 -= x;
        s2 -= x2;
        s3 -= x * x2;
    }
    T value(T n, T) const {
        const T mu = s1 / n;
        const T v = (s2 - mu * (mu * n)) / (n - T(1));
        if (std::abs(v) < kEps<T>) return T(0);
        const T s = std::sqrt(v);
        // The sum of cubed deviations, 2n*mu^3 + S3 - 3*mu*S2.
        const T c3 = mu * (mu * ((T(2) * n) * mu)) + (s3 + s2 * (T(-3) * mu));
        return (n / ((n - T(1)) * (n - T(2)))) * (c3 / (s * (s * s)));
    }
};

template <class T>
struct Kurtosis {
    static constexpr std::int64_t min_count = 4;
    static constexpr bool short_windows = false;
    static constexpr bool signed_inf = false;
    T s1 = 0, s2 = 0, s3 = 0, s4 = 0;
    void add(T x) {
        const T x2 = x * x;
        s1 += x;
        s2 += x2;
        s3 += x * x2;
        s4 += x2 * x2;
    }
    void remove(T x) {
        const T x2 = x * x;
        s1 -= x;
        s2 -= x2;
        s3 -= x * x2;
        s4 -= x2 * x2;
    }
    T value(T n, T) const {
        const T mu = s1 / n;
        const T q = mu * mu;
        const T v = (s2 - q * n) / (n - T(1));
        if (std::abs(v) < kEps<T>) return T(0);
        // The sum of fourth-power deviations.
        const T c4 = (T(-3) * n) * (q * q) + (s2 * (T(6) * q) + (s4 + s3 * (T(-4) * mu)));
        const T a = ((n + T(1)) * n) / (((n - T(3)) * (n - T(2))) * (n - T(1)));
        const T b = ((T(3) * (n - T(1))) * (n - T(1))) / ((n - T(3)) * (n - T(2)));
        return a * (c4 / (v * v)) - b;
    }
};

// ---------------------------------------------------------------------------
// The driver.
// ---------------------------------------------------------------------------

template <class T>
inline constexpr T kMax = std::numeric_limits<T>::max();
template <class T>
inline constexpr T kInf = std::numeric_limits<T>::infinity();

template <class T>
bool finite(T x) {
    return std::abs(x) <= kMax<T>;  // false for NaN and ±inf
}

// One series' window apart from its sums. The sums hold the finite values
// only: an infinity is remembered by the last position its window reaches
// instead, because once it had left, inf - inf would turn the sums into NaN for
// the rest of the series. NaN and infinities are rare, so everything about them
// is settled off the common path, which only compares the position with
// `plain_from`. (The sums live apart so that they can stay in registers.)
struct Lane {
    std::int64_t nans = 0;        // NaN positions in the window
    std::int64_t pinf_until = 0;  // windows of positions below hold a +inf
    std::int64_t ninf_until = 0;  // ... a -inf
    std::int64_t nan_until = 0;   // ... a NaN
    // From here on, until the next NaN or infinity, the window is admitted and
    // the value is the accumulator's formula over `periods - nans` values.
    std::int64_t plain_from = 0;
};

template <class Acc, class T, bool SkipOnly>
struct Driver {
    std::uint64_t periods;
    std::uint64_t flags;
    std::int64_t span;  // min(periods, chunk length): how far a position's influence reaches

    void settle(Lane& l) const {
        std::int64_t from = std::max(l.pinf_until, l.ninf_until);
        if constexpr (SkipOnly) {
            if (span - l.nans < Acc::min_count) from = std::numeric_limits<std::int64_t>::max();
        } else {
            from = std::max(from, l.nan_until);
        }
        l.plain_from = from;
    }

    void enter_special(Lane& l, T x, std::int64_t j) const {
        if (x != x) {
            ++l.nans;
            l.nan_until = j + span;
        } else if (x > T(0)) {
            l.pinf_until = j + span;
        } else {
            l.ninf_until = j + span;
        }
        settle(l);
    }

    void leave_special(Lane& l, T y) const {
        if (y != y) {
            --l.nans;
            settle(l);
        }
    }

    // The full rule, for windows off the common path.
    T value(const Acc& acc, const Lane& l, T x, std::int64_t j, std::uint64_t len) const {
        const std::int64_t n = std::int64_t(len) - l.nans;
        if (x != x || n < Acc::min_count ||
            !admit_window(len, periods, std::uint64_t(l.nans), flags, Acc::short_windows))
            return kNaN<T>;
        const bool pinf = j < l.pinf_until, ninf = j < l.ninf_until;
        if (pinf || ninf) {
            // What the formula gives with the infinity in its sums.
            if (!Acc::signed_inf || (pinf && ninf)) return kNaN<T>;
            return pinf ? kInf<T> : -kInf<T>;
        }
        return acc.value(T(n), x);
    }

    // Advances K series of equal length side by side. Each series keeps its
    // own order of operations, so the results are those of one series at a
    // time; the interleaving only hides the latency of the chains of additions.
    // Per position: the entering value is added, then the leaving value
    // removed, then the value written (NaN where the rules give none).
    template <std::size_t K>
    void roll(const T* const* in, T* const* out, std::size_t len) const {
        Acc acc[K] = {};
        Lane lane[K];
        for (auto& l : lane) settle(l);
        const std::size_t warm = std::size_t(span);
        for (std::size_t j = 0; j < warm; ++j) {  // the window is still growing
#pragma GCC unroll 8
            for (std::size_t k = 0; k < K; ++k) {
                Lane& l = lane[k];
                const T x = in[k][j];
                if (finite(x)) [[likely]] acc[k].add(x);
                else enter_special(l, x, std::int64_t(j));
                out[k][j] = value(acc[k], l, x, std::int64_t(j), j + 1);
            }
        }
        const std::int64_t p = span;
        for (std::size_t j = warm; j < len; ++j) {
            const std::int64_t pos = std::int64_t(j);
#pragma GCC unroll 8
            for (std::size_t k = 0; k < K; ++k) {
                Lane& l = lane[k];
                const T x = in[k][j];
                const T y = in[k][j - warm];
                if (finite(x) & finite(y)) [[likely]] {
                    acc[k].add(x);
                    acc[k].remove(y);
                    if (pos >= l.plain_from) [[likely]]
                        out[k][j] = acc[k].value(T(p - l.nans), x);
                    else if (!SkipOnly && pos < l.nan_until)  // a NaN in a window of the full rule
                        out[k][j] = kNaN<T>;
                    else
                        out[k][j] = value(acc[k], l, x, pos, periods);
                } else {
                    if (finite(x)) acc[k].add(x);
                    else enter_special(l, x, pos);
                    if (finite(y)) acc[k].remove(y);
                    else leave_special(l, y);
                    out[k][j] = value(acc[k], l, x, pos, periods);
                }
            }
        }
    }
};

// Series advanced side by side by one thread.
inline constexpr std::size_t kLanes = 4;

template <class Acc, class T, bool SkipOnly>
void run_split(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    const frame::SeriesSplit split = frame::series_split(ctx, r.size());
    const std::uint64_t longest = split.chunk;
    const Driver<Acc, T, SkipOnly> driver{periods, ctx.flags, std::int64_t(std::min(periods, longest))};
    frame::for_each_chunk_range(split, [&](std::size_t first, std::size_t end) {
        std::size_t i = first;
        for (; i + kLanes <= end && split.length(i + kLanes - 1) == split.chunk; i += kLanes) {
            const T* in[kLanes];
            T* out[kLanes];
            for (std::size_t k = 0; k < kLanes; ++k) {
                in[k] = input.data() + split.begin(i + k);
                out[k] = r.data() + split.begin(i + k);
            }
            driver.template roll<kLanes>(in, out, split.chunk);
        }
        for (; i < end; ++i) {
            const std::size_t len = split.length(i);
            const T* in[1] = {input.data() + split.begin(i)};
            T* out[1] = {r.data() + split.begin(i)};
            if (len == split.chunk) {
                driver.template roll<1>(in, out, len);
            } else {  // the short last chunk reaches less far
                const Driver<Acc, T, SkipOnly> shorter{periods, ctx.flags, std::int64_t(std::min<std::uint64_t>(periods, len))};
                shorter.template roll<1>(in, out, len);
            }
        }
    });
}

template <class Acc, class T>
void run(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    if (periods < std::uint64_t(Acc::min_count)) {
        // No window ever holds enough values.
        std::fill(r.begin(), r.end(), kNaN<T>);
        return;
    }
    if (ctx.skip_nan() && !ctx.full_window()) run_split<Acc, T, true>(ctx, r, input, periods);
    else run_split<Acc, T, false>(ctx, r, input, periods);
}

// The frame shared by the operators whose `periods` = 0 gives all NaN.
template <class Acc, class T>
Status windowed(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    if (auto e = check_lengths(r, input)) return e;
    if (periods == 0) {
        std::fill(r.begin(), r.end(), kNaN<T>);
        return success;
    }
    run<Acc, T>(ctx, r, input, periods);
    return success;
}

}  // namespace

template <class T>
void window_sum(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    run<Sum<T>, T>(ctx, r, input, periods);
}

template void window_sum<double>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template void window_sum<float>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);

}  // namespace rolling

template <class T>
Status ts_ma(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    if (auto e = check_lengths(r, input)) return e;
    if (periods == 1) {
        // The mean of one value is that value, bit for bit; NaN stays NaN.
        std::copy(input.begin(), input.end(), r.begin());
        return success;
    }
    return rolling::windowed<rolling::Mean<T>, T>(ctx, r, input, periods);
}

template <class T>
Status ts_var(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    return rolling::windowed<rolling::Var<T>, T>(ctx, r, input, periods);
}

template <class T>
Status ts_stddev(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    return rolling::windowed<rolling::Stddev<T>, T>(ctx, r, input, periods);
}

template <class T>
Status ts_zscore(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    return rolling::windowed<rolling::Zscore<T>, T>(ctx, r, input, periods);
}

template <class T>
Status ts_skewness(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    return rolling::windowed<rolling::Skewness<T>, T>(ctx, r, input, periods);
}

template <class T>
Status ts_kurtosis(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    return rolling::windowed<rolling::Kurtosis<T>, T>(ctx, r, input, periods);
}

template <class T>
Status ts_sharpe(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    // The period is checked before the lengths.
    if (periods < 2)
        return OperatorError::invalid_period("sharpe requires periods >= 2, got " + std::to_string(periods));
    if (auto e = check_lengths(r, input)) return e;
    rolling::run<rolling::Sharpe<T>, T>(ctx, r, input, periods);
    return success;
}

template Status ts_ma<double>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_ma<float>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);
template Status ts_var<double>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_var<float>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);
template Status ts_stddev<double>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_stddev<float>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);
template Status ts_zscore<double>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_zscore<float>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);
template Status ts_skewness<double>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_skewness<float>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);
template Status ts_kurtosis<double>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_kurtosis<float>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);
template Status ts_sharpe<double>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_sharpe<float>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);

}  // namespace algo

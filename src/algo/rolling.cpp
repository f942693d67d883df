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

// One series' window state. Infinities are counted beside the sums instead of
// entering them: once an infinity has left the window, inf - inf would
// otherwise turn the sums into NaN for the rest of the series.
template <class Acc, class T>
struct Lane {
    Acc acc{};
    std::int64_t n = 0;     // valid values in the window, infinities included
    std::int64_t pinf = 0;  // +inf in the window
    std::int64_t ninf = 0;  // -inf in the window

    void enter(T x) {
        const bool finite = std::abs(x) <= kMax<T>;  // false for NaN and ±inf
        // Adding +0 for a value that is left out changes no sum: a running sum
        // that starts at +0 never becomes -0.
        acc.add(finite ? x : T(0));
        n += (x == x);
        if (!finite && x == x) [[unlikely]] (x > 0 ? pinf : ninf) += 1;
    }

    void leave(T y) {
        const bool finite = std::abs(y) <= kMax<T>;
        acc.remove(finite ? y : T(0));
        n -= (y == y);
        if (!finite && y == y) [[unlikely]] (y > 0 ? pinf : ninf) -= 1;
    }

    T value(T x) const {
        if ((pinf | ninf) != 0) [[unlikely]] {
            // What the formula gives with the infinity in its sums.
            if (!Acc::signed_inf || (pinf != 0 && ninf != 0)) return kNaN<T>;
            return pinf != 0 ? kInf<T> : -kInf<T>;
        }
        return acc.value(T(n), x);
    }
};

struct Window {
    std::uint64_t periods;
    std::uint64_t flags;
    // Valid values a full window needs: the operator's minimum, and without
    // SKIP_NAN alone (or with FULL_WINDOW) also no NaN, that is all `periods`.
    std::int64_t need_full;
};

// Advances K series of equal length side by side. Each series keeps its own
// order of operations, so the results are those of one series at a time; the
// interleaving only hides the latency of the chains of additions.
// Per position: the entering value is added, then the leaving value removed,
// then the value written where the window is admitted, the current value is
// valid and the window holds enough valid values; NaN everywhere else.
template <class Acc, class T, std::size_t K>
void roll(const T* const* in, T* const* out, std::size_t len, const Window& w) {
    Lane<Acc, T> lane[K];
    const std::size_t warm = std::size_t(std::min<std::uint64_t>(w.periods, len));
    for (std::size_t j = 0; j < warm; ++j) {
        const std::uint64_t filled = j + 1;  // the window is still growing
        for (std::size_t k = 0; k < K; ++k) {
            const T x = in[k][j];
            lane[k].enter(x);
            const std::int64_t n = lane[k].n;
            const bool ok = x == x && n >= Acc::min_count &&
                            admit_window(filled, w.periods, filled - std::uint64_t(n), w.flags,
                                         Acc::short_windows);
            out[k][j] = ok ? lane[k].value(x) : kNaN<T>;
        }
    }
    const std::size_t p = warm;
    for (std::size_t j = warm; j < len; ++j) {
        for (std::size_t k = 0; k < K; ++k) {
            const T x = in[k][j];
            lane[k].enter(x);
            lane[k].leave(in[k][j - p]);
            const bool ok = x == x && lane[k].n >= w.need_full;
            out[k][j] = ok ? lane[k].value(x) : kNaN<T>;
        }
    }
}

// Series advanced side by side by one thread.
inline constexpr std::size_t kLanes = 4;

template <class Acc, class T>
void run(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    const bool skip_only = ctx.skip_nan() && !ctx.full_window();
    std::int64_t need = Acc::min_count;
    if (!skip_only) {
        // A full window free of NaN holds `periods` valid values.
        need = periods < std::uint64_t(Acc::min_count) ? std::numeric_limits<std::int64_t>::max()
                                                      : std::int64_t(std::min<std::uint64_t>(periods, INT64_MAX));
    }
    const Window w{periods, ctx.flags, need};
    const frame::SeriesSplit split = frame::series_split(ctx, r.size());
    frame::for_each_chunk_range(split, [&](std::size_t first, std::size_t end) {
        std::size_t i = first;
        for (; i + kLanes <= end && split.length(i + kLanes - 1) == split.chunk; i += kLanes) {
            const T* in[kLanes];
            T* out[kLanes];
            for (std::size_t k = 0; k < kLanes; ++k) {
                in[k] = input.data() + split.begin(i + k);
                out[k] = r.data() + split.begin(i + k);
            }
            roll<Acc, T, kLanes>(in, out, split.chunk, w);
        }
        for (; i < end; ++i) {
            const T* in[1] = {input.data() + split.begin(i)};
            T* out[1] = {r.data() + split.begin(i)};
            roll<Acc, T, 1>(in, out, split.length(i), w);
        }
    });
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

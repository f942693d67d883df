/*
 * Entry points for rolling mean, variance, standard deviation, z-score and Sharpe ratio, each
 * instantiated for double and float. Most hand the spans straight to rolling::windowed with an
 * accumulator type. ts_ma answers a one-position window by copying its input, and ts_sharpe
 * rejects periods below 2 before checking lengths, then runs rolling::run_acc and reports success.
 */
#include "algo/rolling.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

#include "algo/drivers/rolling.hpp"

namespace algo {

template <class T, class Isa>
Status ts_ma(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    // Lengths are checked before the copy below, which writes input.size() values into r and so
    // needs r to be at least that long.
    if (auto e = check_lengths(r, input)) return e;
    if (periods == 1) {
        // The mean of one value is that value, bit for bit; NaN stays NaN.
        std::copy(input.begin(), input.end(), r.begin());
        return success;
    }
    return rolling::windowed<rolling::Mean>(ctx, r, input, periods);
}

template <class T, class Isa>
Status ts_var(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    // No period or length check here: both are left to rolling::windowed, as for ts_stddev and
    // ts_zscore.
    return rolling::windowed<rolling::Var>(ctx, r, input, periods);
}

template <class T, class Isa>
Status ts_stddev(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    return rolling::windowed<rolling::Stddev>(ctx, r, input, periods);
}

template <class T, class Isa>
Status ts_zscore(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    return rolling::windowed<rolling::Zscore>(ctx, r, input, periods);
}

template <class T, class Isa>
Status ts_sharpe(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    // The period is checked before the lengths.
    if (periods < 2)
        return OperatorError::invalid_period("sharpe requires periods >= 2, got " + std::to_string(periods));
    // Reached only with periods >= 2, so for example periods 1 with spans of unequal length
    // reports the invalid period, not the length mismatch.
    if (auto e = check_lengths(r, input)) return e;
    rolling::run_acc<rolling::Sharpe>(ctx, r, input, periods);
    return success;
}

// The templates are defined only in this file, so callers can link only against these
// instantiations for double and float with isa::Target.
template Status ts_ma<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_ma<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);
template Status ts_var<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_var<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);
template Status ts_stddev<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_stddev<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);
template Status ts_zscore<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_zscore<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);
template Status ts_sharpe<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_sharpe<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);

}  // namespace algo

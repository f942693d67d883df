#include "algo/rolling.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

#include "algo/rolling_driver.hpp"

namespace algo {
namespace rolling {

namespace {

template <class T>
void run(Stat stat, const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    run_lanes<isa::Target::vector_bytes>(stat, ctx, r, input, periods);
}

// The frame shared by the operators whose `periods` = 0 gives all NaN.
template <class T>
Status windowed(Stat stat, const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    if (auto e = check_lengths(r, input)) return e;
    if (periods == 0) {
        std::fill(r.begin(), r.end(), kNaN<T>);
        return success;
    }
    run(stat, ctx, r, input, periods);
    return success;
}

}  // namespace

template <class T>
void window_sum(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    run(Stat::sum, ctx, r, input, periods);
}

template void window_sum<double>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template void window_sum<float>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);

}  // namespace rolling

template <class T, class Isa>
Status ts_ma(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    if (auto e = check_lengths(r, input)) return e;
    if (periods == 1) {
        // The mean of one value is that value, bit for bit; NaN stays NaN.
        std::copy(input.begin(), input.end(), r.begin());
        return success;
    }
    return rolling::windowed(rolling::Stat::mean, ctx, r, input, periods);
}

template <class T, class Isa>
Status ts_var(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    return rolling::windowed(rolling::Stat::var, ctx, r, input, periods);
}

template <class T, class Isa>
Status ts_stddev(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    return rolling::windowed(rolling::Stat::stddev, ctx, r, input, periods);
}

template <class T, class Isa>
Status ts_zscore(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    return rolling::windowed(rolling::Stat::zscore, ctx, r, input, periods);
}

template <class T, class Isa>
Status ts_skewness(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    return rolling::windowed(rolling::Stat::skewness, ctx, r, input, periods);
}

template <class T, class Isa>
Status ts_kurtosis(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    return rolling::windowed(rolling::Stat::kurtosis, ctx, r, input, periods);
}

template <class T, class Isa>
Status ts_sharpe(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    // The period is checked before the lengths.
    if (periods < 2)
        return OperatorError::invalid_period("sharpe requires periods >= 2, got " + std::to_string(periods));
    if (auto e = check_lengths(r, input)) return e;
    rolling::run(rolling::Stat::sharpe, ctx, r, input, periods);
    return success;
}

template Status ts_ma<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_ma<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);
template Status ts_var<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_var<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);
template Status ts_stddev<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_stddev<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);
template Status ts_zscore<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_zscore<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);
template Status ts_skewness<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_skewness<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);
template Status ts_kurtosis<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_kurtosis<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);
template Status ts_sharpe<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_sharpe<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);

}  // namespace algo

/*
 * Rolling regression of y on x: the slope (ts_regbeta), the residual of the current pair
 * (ts_regresi) and Jensen alpha of input against benchmark (ts_alpha). Each passes its series to
 * two_series with the matching accumulator, y first as a and x second as b, which is why the
 * accumulators read Σb² as Σx².
 */
#include "algo/rolling_pair.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "algo/rolling_pair_acc.hpp"

namespace algo {

using pair_acc::two_series;

template <class T, class Isa>
Status ts_regbeta(const Context& ctx, std::span<T> r, std::span<const T> y, std::span<const T> x,
                  std::uint64_t periods) {
    return two_series<pair_acc::Regbeta>(ctx, r, y, x, periods);
}

template <class T, class Isa>
Status ts_regresi(const Context& ctx, std::span<T> r, std::span<const T> y, std::span<const T> x,
                  std::uint64_t periods) {
    return two_series<pair_acc::Regresi>(ctx, r, y, x, periods);
}

// Unlike the other two operators, a period below 2 is an error here rather than NaN output.
// Periods 0 or 1 return invalid_period before the lengths are compared, so mismatched spans with
// periods 1 still report the period.
template <class T, class Isa>
Status ts_alpha(const Context& ctx, std::span<T> r, std::span<const T> input, std::span<const T> benchmark,
                std::uint64_t periods) {
    // The period is checked before the lengths.
    if (periods < 2)
        return OperatorError::invalid_period("alpha requires periods >= 2, got " + std::to_string(periods));
    return two_series<pair_acc::Alpha>(ctx, r, input, benchmark, periods);
}

template Status ts_regbeta<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::span<const double>, std::uint64_t);
template Status ts_regbeta<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::span<const float>, std::uint64_t);
template Status ts_regresi<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::span<const double>, std::uint64_t);
template Status ts_regresi<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::span<const float>, std::uint64_t);
template Status ts_alpha<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::span<const double>, std::uint64_t);
template Status ts_alpha<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::span<const float>, std::uint64_t);

}  // namespace algo

// Accurate rolling moments: the anchored driver with one accumulator per
// operator.
#include <cstdint>
#include <span>
#include <string>

#include "algo/accurate.hpp"
#include "algo/drivers/anchored.hpp"

namespace algo::accurate {

template <class T, class Isa>
Status ts_var(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    // Var, Stddev and Zscore add no checks of their own here; whatever period and length checks
    // apply are those of anchored::windowed.
    return anchored::windowed<anchored::Var>(ctx, r, input, periods);
}

template <class T, class Isa>
Status ts_stddev(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    return anchored::windowed<anchored::Stddev>(ctx, r, input, periods);
}

template <class T, class Isa>
Status ts_zscore(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    return anchored::windowed<anchored::Zscore>(ctx, r, input, periods);
}

// Sharpe runs the anchored driver directly rather than through windowed, so it checks the period
// and the lengths itself. periods 1 returns invalid_period with "got 1" and leaves r unwritten.
template <class T, class Isa>
Status ts_sharpe(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    // The period is checked before the lengths, as in the published kernel.
    if (periods < 2)
        return OperatorError::invalid_period("sharpe requires periods >= 2, got " + std::to_string(periods));
    // An error from check_lengths is returned as it is, before any output is written.
    if (auto e = check_lengths(r, input)) return e;
    // run reports nothing back, so success follows whenever both checks pass.
    anchored::run<anchored::Sharpe>(ctx, r, input, periods);
    return success;
}

// Only double and float for isa::Target are instantiated. The templates are defined in this
// source, so another element type or target needs its own line here.
template Status ts_var<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_var<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);
template Status ts_stddev<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_stddev<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);
template Status ts_zscore<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_zscore<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);
template Status ts_sharpe<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_sharpe<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);

}  // namespace algo::accurate

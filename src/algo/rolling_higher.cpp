// The third and fourth moments of the rolling family, in a source of their
// own: their accumulators are the largest to compile.
#include "algo/rolling.hpp"

#include <cstdint>
#include <span>

#include "algo/drivers/rolling.hpp"

namespace algo {

template <class T, class Isa>
Status ts_skewness(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    return rolling::windowed<rolling::Skewness>(ctx, r, input, periods);
}

template <class T, class Isa>
Status ts_kurtosis(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    return rolling::windowed<rolling::Kurtosis>(ctx, r, input, periods);
}

template Status ts_skewness<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_skewness<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);
template Status ts_kurtosis<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_kurtosis<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);

}  // namespace algo

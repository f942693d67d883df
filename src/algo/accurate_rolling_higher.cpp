// Accurate third and fourth rolling moments, in a source of their own: their
// accumulators are the largest to compile.
#include <cstdint>
#include <span>

#include "algo/accurate.hpp"
#include "algo/drivers/anchored.hpp"

namespace algo::accurate {

template <class T, class Isa>
Status ts_skewness(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    // Skewness and kurtosis add no checks of their own; whatever checks apply to periods and
    // lengths are those of anchored::windowed.
    return anchored::windowed<anchored::Skewness>(ctx, r, input, periods);
}

template <class T, class Isa>
Status ts_kurtosis(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    return anchored::windowed<anchored::Kurtosis>(ctx, r, input, periods);
}

// Only double and float for isa::Target are built. Since the definitions live in this source, any
// other element type needs its own instantiation line here.
template Status ts_skewness<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_skewness<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);
template Status ts_kurtosis<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_kurtosis<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);

}  // namespace algo::accurate

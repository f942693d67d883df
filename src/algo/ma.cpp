#include "algo/ma.hpp"

#include <cstddef>
#include <limits>

#include "algo/drivers/frame.hpp"
#include "algo/drivers/scan.hpp"

namespace algo {
namespace {

template <class T>
inline constexpr T kInf = std::numeric_limits<T>::infinity();

template <class T>
inline bool finite_nonzero(T v) {
    return v != T(0) && (v < T(0) ? -v : v) <= std::numeric_limits<T>::max();  // false for NaN and inf
}

// The window product: a running product of the finite non-zero values, with
// zeros and infinities counted beside it, so that none of them ever has to
// be divided back out (a zero cannot be, and inf / inf would leave NaN for the
// rest of the series). A running product can still overflow to infinity or
// underflow to zero, after which no division brings it back; it is then
// rebuilt from the window's finite non-zero values in position order, which
// is rare and costs one pass over the window.
template <class T>
struct ProductWindow {
    std::uint64_t periods, flags;
    const T* series = nullptr;
    T product{};
    std::uint64_t zeros{}, nans{}, ninf{}, infs{};

    void reset(const T* x) {
        series = x;
        product = T(1);
        zeros = nans = ninf = infs = 0;
    }
    void enter(T x) {
        if (x != x) ++nans;
        else if (x == T(0)) ++zeros;
        else if (finite_nonzero(x)) product *= x;
        else {
            ++infs;
            ninf += x < T(0);
        }
    }
    void leave(T x) {
        if (x != x) --nans;
        else if (x == T(0)) --zeros;
        else if (finite_nonzero(x)) product /= x;
        else {
            --infs;
            ninf -= x < T(0);
        }
    }
    T value(std::size_t pos, std::uint64_t len, T x) {
        if (!finite_nonzero(product)) [[unlikely]] {
            product = T(1);
            for (std::size_t p = pos + 1 - std::size_t(len); p <= pos; ++p)
                if (finite_nonzero(series[p])) product *= series[p];
        }
        if (x != x || !admit_window(len, periods, nans, flags, true)) return kNaN<T>;
        if (zeros) return T(0);
        if (infs) return product * ((ninf & 1) ? -kInf<T> : kInf<T>);
        return product;
    }
};

// The running product from the first valid value, zeros and infinities
// multiplied in; a NaN repeats the product so far.
template <class T>
struct ProductSince {
    T product;
    bool started;
    void reset() {
        product = T(1);
        started = false;
    }
    T step(std::size_t, T x) {
        if (x == x) {
            product *= x;
            started = true;
        }
        return started ? product : kNaN<T>;
    }
};

}  // namespace

template <class T, class Isa>
Status ts_product(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    if (auto e = check_lengths(r, input)) return e;
    if (periods == 0) scan::run(ctx, r, [] { return ProductSince<T>{}; }, input);
    else scan::window(ctx, r, periods, [&] { return ProductWindow<T>{periods, ctx.flags}; }, input);
    return success;
}

template Status ts_product<double, isa::Target>(const Context&, std::span<double>, std::span<const double>,
                                                std::uint64_t);
template Status ts_product<float, isa::Target>(const Context&, std::span<float>, std::span<const float>,
                                               std::uint64_t);

}  // namespace algo

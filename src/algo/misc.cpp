#include "algo/misc.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "algo/frame.hpp"

namespace algo {
namespace {

// d^k as a chain of k factors, d * d * ... * d from the left. Once the chain
// is stuck (at ±0, ±inf, NaN, or ±1) the factors still to come change only
// its sign, so a huge k does not cost k multiplications.
template <class T>
T power(T d, std::uint64_t k) {
    T p = d;
    for (std::uint64_t i = 1; i < k; ++i) {
        p *= d;
        if (i >= 64) [[unlikely]] {
            const T a = std::abs(p);
            if (a == T(0) || !(a <= std::numeric_limits<T>::max()) || std::abs(d) == T(1)) {
                const bool flip = d < T(0) && ((k - 1 - i) & 1);
                return flip ? -p : p;
            }
        }
    }
    return p;
}

// One series: every window recomputed from its own values, first its mean,
// then the mean of the k-th powers of the deviations from it.
template <class T>
void moment(T* out, const T* in, std::size_t len, std::uint64_t periods, std::uint64_t k, std::uint64_t flags) {
    std::fill(out, out + len, kNaN<T>);
    for (std::size_t j = 0; j < len; ++j) {
        if (in[j] != in[j]) continue;
        const std::size_t s = (j + 1 > periods) ? std::size_t(j + 1 - periods) : 0;
        T sum = 0;
        std::uint64_t n = 0;
        for (std::size_t i = s; i <= j; ++i) {
            const T v = in[i];
            if (v == v) {
                sum += v;
                ++n;
            }
        }
        const std::uint64_t width = j - s + 1;
        if (n < 2 || !admit_window(width, periods, width - n, flags, false)) continue;
        const T tn = T(n);
        const T mean = sum / tn;
        T acc = 0;
        for (std::size_t i = s; i <= j; ++i) {
            const T v = in[i];
            if (v == v) acc += power(v - mean, k);
        }
        out[j] = acc / tn;
    }
}

}  // namespace

template <class T>
Status ts_moment(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods,
                 std::uint64_t k) {
    if (auto e = check_lengths(r, input)) return e;
    if (periods == 0 || k == 0) {
        std::fill(r.begin(), r.end(), kNaN<T>);
        return success;
    }
    const std::uint64_t flags = ctx.flags;
    frame::for_each_series(ctx, r.size(), [&](std::size_t b, std::size_t len) {
        moment(r.data() + b, input.data() + b, len, periods, k, flags);
    });
    return success;
}

template Status ts_moment<double>(const Context&, std::span<double>, std::span<const double>, std::uint64_t,
                                  std::uint64_t);
template Status ts_moment<float>(const Context&, std::span<float>, std::span<const float>, std::uint64_t,
                                 std::uint64_t);

}  // namespace algo

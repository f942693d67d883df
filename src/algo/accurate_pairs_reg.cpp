// Accurate rolling regression of one input on another: slope, residual and
// Jensen alpha, on the anchored pair driver (see accurate_pairs.cpp for the
// centred sums and the relative threshold).
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "algo/accurate_pairs.hpp"
#include "algo/drivers/anchored_pairs.hpp"
#include "algo/rolling_pair_acc.hpp"

namespace algo::accurate {
namespace {

using anchored_pairs::PairTerms;
using anchored_pairs::published_value;
using anchored_pairs::two_inputs;

// a = y, b = x: the least-squares line of a on b, β = Σ(a - ā)(b - b̄) /
// Σ(b - b̄)²; NaN where b is flat.
template <class T, class V>
struct Regression : PairTerms<T, V, false, true> {
    using Mask = decltype(std::declval<V>() <= std::declval<V>());
    struct Fit {
        V beta;
        Mask flat;
    };
    static Fit fit(V n, const V (&s)[4]) {
        const V mbb = n * s[3] - s[1] * s[1];  // n·Σ(b - b̄)²
        return {(n * s[2] - s[0] * s[1]) / mbb, mbb <= ((n * n) * kEps<T>) * s[3]};
    }
    static V unless_flat(const Fit& f, V value) { return f.flat ? lanes::splat<V>(kNaN<T>) : value; }
};

template <class T, class V>
struct Regbeta : Regression<T, V> {
    static V value(V n, const V (&s)[4], const V (&)[4], V, V, V, V) {
        const auto f = Regression<T, V>::fit(n, s);
        return Regression<T, V>::unless_flat(f, f.beta);
    }
    static T infinite(const T* a, const T* b, std::size_t from, std::size_t pos) {
        return published_value<pair_acc::Regbeta<T, T>>(a, b, from, pos);
    }
};

// The residual of the current pair: (a - ā) - (b - b̄)·β, as
// ((n·da - Σda) - (n·db - Σdb)·β) / n.
template <class T, class V>
struct Regresi : Regression<T, V> {
    static V value(V n, const V (&s)[4], const V (&)[4], V da, V db, V, V) {
        const auto f = Regression<T, V>::fit(n, s);
        return Regression<T, V>::unless_flat(f, ((n * da - s[0]) - (n * db - s[1]) * f.beta) / n);
    }
    static T infinite(const T* a, const T* b, std::size_t from, std::size_t pos) {
        return published_value<pair_acc::Regresi<T, T>>(a, b, from, pos);
    }
};

// a = input, b = benchmark: ā - β·b̄, each mean its anchor plus the mean
// offset. Short windows count.
template <class T, class V>
struct Alpha : Regression<T, V> {
    static constexpr bool short_windows = true;
    static V value(V n, const V (&s)[4], const V (&)[4], V, V, V aa, V ab) {
        const auto f = Regression<T, V>::fit(n, s);
        const V inv = T(1) / n;
        return Regression<T, V>::unless_flat(f, (aa + s[0] * inv) - f.beta * (ab + s[1] * inv));
    }
    static T infinite(const T* a, const T* b, std::size_t from, std::size_t pos) {
        return published_value<pair_acc::Alpha<T, T>>(a, b, from, pos);
    }
};

}  // namespace

template <class T, class Isa>
Status ts_regbeta(const Context& ctx, std::span<T> r, std::span<const T> y, std::span<const T> x,
                  std::uint64_t periods) {
    return two_inputs<Regbeta>(ctx, r, y, x, periods);
}

template <class T, class Isa>
Status ts_regresi(const Context& ctx, std::span<T> r, std::span<const T> y, std::span<const T> x,
                  std::uint64_t periods) {
    return two_inputs<Regresi>(ctx, r, y, x, periods);
}

template <class T, class Isa>
Status ts_alpha(const Context& ctx, std::span<T> r, std::span<const T> input, std::span<const T> benchmark,
                std::uint64_t periods) {
    // The period is checked before the lengths, as in the published kernel.
    if (periods < 2)
        return OperatorError::invalid_period("alpha requires periods >= 2, got " + std::to_string(periods));
    return two_inputs<Alpha>(ctx, r, input, benchmark, periods);
}

template Status ts_regbeta<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::span<const double>, std::uint64_t);
template Status ts_regbeta<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::span<const float>, std::uint64_t);
template Status ts_regresi<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::span<const double>, std::uint64_t);
template Status ts_regresi<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::span<const float>, std::uint64_t);
template Status ts_alpha<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::span<const double>, std::uint64_t);
template Status ts_alpha<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::span<const float>, std::uint64_t);

}  // namespace algo::accurate

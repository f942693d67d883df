// Accurate rolling covariance and correlation of two inputs: the anchored
// pair driver with one accumulator per operator. The regressions are in
// accurate_pairs_reg.cpp, the operators against time in
// accurate_pairs_time.cpp: three sources, so that each compiles in reasonable
// time.
//
// From the shifted sums, the centred ones, scaled by n to spare divisions:
// n·Σ(a - ā)(b - b̄) = n·Σda·db - Σda·Σdb, n·Σ(b - b̄)² = n·Σdb² - (Σdb)². An
// input whose centred sum of squares is at most n·ε times its shifted one has
// no spread within the rounding of its sums, at whatever level it lives:
// there the published kernels' degenerate value (NaN) is written, where they
// test a variance against ε or 0 in absolute terms.
#include <cstdint>
#include <span>

#include "algo/accurate_pairs.hpp"
#include "algo/drivers/anchored_pairs.hpp"
#include "algo/rolling_pair.hpp"
#include "algo/rolling_pair_acc.hpp"

namespace algo::accurate {
namespace {

using anchored_pairs::PairTerms;
using anchored_pairs::published_value;
using anchored_pairs::two_inputs;
using lanes::root;

// a = x, b = y: Σ(a - ā)(b - b̄) / (n - 1), with n·Σ(a - ā)(b - b̄) =
// n·Σda·db - Σda·Σdb (one division).
template <class T, class V>
struct Cov : PairTerms<T, V, false, false> {
    static V value(V n, const V (&s)[3], const V (&)[3], V, V, V, V) {
        return (n * s[2] - s[0] * s[1]) / (n * (n - T(1)));
    }
    static T infinite(const T* a, const T* b, std::size_t from, std::size_t pos) {
        return published_value<pair_acc::Cov<T, T>>(a, b, from, pos);
    }
};

// a = x, b = y: NaN where either input is flat. The two roots are taken
// apart: the product of two sums of squares can leave float32's range.
template <class T, class V>
struct Corr2 : PairTerms<T, V, true, true> {
    static V value(V n, const V (&s)[5], const V (&)[5], V, V, V, V) {
        const V maa = n * s[3] - s[0] * s[0];  // n·Σ(a - ā)²
        const V mbb = n * s[4] - s[1] * s[1];
        const V tol = (n * n) * kEps<T>;
        const V c = (n * s[2] - s[0] * s[1]) / (root(maa) * root(mbb));
        return (maa <= tol * s[3]) | (mbb <= tol * s[4]) ? lanes::splat<V>(kNaN<T>) : c;
    }
    static T infinite(const T* a, const T* b, std::size_t from, std::size_t pos) {
        return published_value<pair_acc::Corr2<T, T>>(a, b, from, pos);
    }
};

}  // namespace

template <class T, class Isa>
Status ts_cov(const Context& ctx, std::span<T> r, std::span<const T> x, std::span<const T> y, std::uint64_t periods) {
    return two_inputs<Cov>(ctx, r, x, y, periods);
}

template <class T, class Isa>
Status ts_corr2(const Context& ctx, std::span<T> r, std::span<const T> x, std::span<const T> y,
                std::uint64_t periods, std::uint64_t rank) {
    // Ranks are small exact numbers: the published rank path loses nothing.
    if (rank != 0) return algo::ts_corr2<T, Isa>(ctx, r, x, y, periods, rank);
    return two_inputs<Corr2>(ctx, r, x, y, periods);
}

template Status ts_cov<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::span<const double>, std::uint64_t);
template Status ts_cov<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::span<const float>, std::uint64_t);
template Status ts_corr2<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::span<const double>, std::uint64_t, std::uint64_t);
template Status ts_corr2<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::span<const float>, std::uint64_t, std::uint64_t);

}  // namespace algo::accurate

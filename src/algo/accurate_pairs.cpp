// Accurate rolling covariance, correlation and regression of two inputs: the
// anchored pair driver with one accumulator per operator.
//
// From the shifted sums, the centred ones, scaled by n to spare divisions:
// n·Σ(a - ā)(b - b̄) = n·Σda·db - Σda·Σdb, n·Σ(b - b̄)² = n·Σdb² - (Σdb)². An
// input whose centred sum of squares is at most n·ε times its shifted one has
// no spread within the rounding of its sums, at whatever level it lives:
// there the published kernels' degenerate value (NaN) is written, where they
// test a variance against ε or 0 in absolute terms.
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "algo/accurate_pairs.hpp"
#include "algo/drivers/anchored_pairs.hpp"
#include "algo/rolling_pair.hpp"
#include "algo/rolling_pair_acc.hpp"

namespace algo::accurate {
namespace {

using anchored_pairs::published_value;
using lanes::root;

// Sums of the shifted pairs: Σda, Σdb, Σda·db, then Σda² (AA) and Σdb² (BB).
template <class T, class V, bool AA, bool BB>
struct PairTerms {
    static constexpr int inputs = 2;
    static constexpr int terms = 3 + int(AA) + int(BB);
    static constexpr bool short_windows = false;
    static constexpr int kAA = 3, kBB = 3 + int(AA);

    static void back(V (&s)[terms], V, V da, V db) {
        s[0] += da;
        s[1] += db;
        s[2] += da * db;
        if constexpr (AA) s[kAA] += da * da;
        if constexpr (BB) s[kBB] += db * db;
    }
    static void front(V (&s)[terms], V one, V da, V db) { back(s, one, da, db); }
    static auto finite(const V (&s)[terms]) {
        return anchored_pairs::both(anchored_pairs::finite(s[0]), anchored_pairs::finite(s[1]));
    }
};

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

template <template <class, class> class Acc, class T>
Status two_inputs(const Context& ctx, std::span<T> r, std::span<const T> a, std::span<const T> b,
                  std::uint64_t periods) {
    if (auto e = check_lengths(r, a, b)) return e;
    anchored_pairs::run<Acc>(ctx, r, a, b, periods);
    return success;
}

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

template Status ts_cov<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::span<const double>, std::uint64_t);
template Status ts_cov<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::span<const float>, std::uint64_t);
template Status ts_corr2<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::span<const double>, std::uint64_t, std::uint64_t);
template Status ts_corr2<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::span<const float>, std::uint64_t, std::uint64_t);
template Status ts_regbeta<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::span<const double>, std::uint64_t);
template Status ts_regbeta<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::span<const float>, std::uint64_t);
template Status ts_regresi<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::span<const double>, std::uint64_t);
template Status ts_regresi<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::span<const float>, std::uint64_t);
template Status ts_alpha<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::span<const double>, std::uint64_t);
template Status ts_alpha<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::span<const float>, std::uint64_t);

}  // namespace algo::accurate

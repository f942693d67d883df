// Accurate rolling least-squares line and correlation of each series against
// its time coordinate: the anchored pair driver with one input, values and
// coordinates both shifted to the block boundary (drivers/anchored_pairs.hpp).
// A source of its own, so that each unit compiles in reasonable time.
//
// With n valid values, their shifted coordinates j' (the window's own
// coordinates 0 .. n - 1 minus the suffix's count ns) and shifted values
// d = y - anchor: the coordinates' mean is c = (n - 1)/2 - ns, so
// Σ(j - j̄)(y - ȳ) = Σj'·d - c·Σd, and Σ(j - j̄)² = (n - 1)·n·(n + 1)/12
// exactly.
#include <cstdint>
#include <span>

#include "algo/accurate_pairs.hpp"
#include "algo/drivers/anchored_pairs.hpp"
#include "algo/slope.hpp"

namespace algo::accurate {
namespace {

using lanes::root;

// Sums: the count of valid values, Σd, Σj'·d, then Σd² (Q).
template <class T, class V, bool Q>
struct TimeTerms {
    static constexpr int inputs = 1;
    static constexpr int terms = 3 + int(Q);
    static constexpr bool short_windows = false;

    // A value after the part's takes the next coordinate up (the count so
    // far), one before it the next one down.
    static void back(V (&s)[terms], V one, V d, V) {
        s[2] += s[0] * d;
        s[0] += one;
        s[1] += d;
        if constexpr (Q) s[3] += d * d;
    }
    static void front(V (&s)[terms], V one, V d, V) {
        s[0] += one;
        s[2] -= s[0] * d;
        s[1] += d;
        if constexpr (Q) s[3] += d * d;
    }
    static auto finite(const V (&s)[terms]) { return anchored_pairs::finite(s[1]); }
    // The published sums give Σj·y - Σy = ∞ - ∞ in every window that holds an
    // infinity: NaN, whatever the operator.
    static T infinite(const T*, const T*, std::size_t, std::size_t) { return kNaN<T>; }

    struct Fit {
        V cov;   // Σ(j - j̄)(y - ȳ)
        V half;  // j̄ = (n - 1)/2
    };
    static Fit fit(V n, const V (&s)[terms], const V (&older)[terms]) {
        const V half = (n - T(1)) * T(0.5);
        return {s[2] - (half - older[0]) * s[1], half};
    }
    // Σ(j - j̄)²·12 = (n - 1)·n·(n + 1).
    static V slope(V n, const Fit& f) { return (T(12) * f.cov) / (((n - T(1)) * n) * (n + T(1))); }
};

template <class T, class V>
struct Slope : TimeTerms<T, V, false> {
    static V value(V n, const V (&s)[3], const V (&older)[3], V, V, V, V) {
        return Slope::slope(n, Slope::fit(n, s, older));
    }
};

// The fitted value at the window's oldest valid point: ȳ - slope·j̄.
template <class T, class V>
struct Intercept : TimeTerms<T, V, false> {
    static V value(V n, const V (&s)[3], const V (&older)[3], V, V, V a, V) {
        const auto f = Intercept::fit(n, s, older);
        return a + (s[1] / n - Intercept::slope(n, f) * f.half);
    }
};

// Σ(j - j̄)(y - ȳ) / √(Σ(j - j̄)²·Σ(y - ȳ)²), with Σ(j - j̄)²·Σ(y - ȳ)² =
// ((n - 1)·(n + 1)/12)·(n·Σd² - (Σd)²); NaN where the values are flat
// (their centred sum of squares within n·ε of the shifted one), where the
// published kernel tests it against 0.
template <class T, class V>
struct TimeCorr : TimeTerms<T, V, true> {
    static V value(V n, const V (&s)[4], const V (&older)[4], V, V, V, V) {
        const auto f = TimeCorr::fit(n, s, older);
        const V myy = n * s[3] - s[1] * s[1];
        const V c = f.cov / (root(((n - T(1)) * (n + T(1))) * T(1.0 / 12)) * root(myy));
        return myy <= ((n * n) * kEps<T>) * s[3] ? lanes::splat<V>(kNaN<T>) : c;
    }
};

template <template <class, class> class Acc, class T>
Status against_time(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    if (auto e = check_lengths(r, input)) return e;
    anchored_pairs::run<Acc>(ctx, r, input, input, periods);
    return success;
}

}  // namespace

template <class T, class Isa>
Status ts_slope(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    return against_time<Slope>(ctx, r, input, periods);
}

template <class T, class Isa>
Status ts_intercept(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    return against_time<Intercept>(ctx, r, input, periods);
}

template <class T, class Isa>
Status ts_corr(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods,
               std::uint64_t rank) {
    // Ranks and coordinates are small exact numbers: the published rank path
    // loses nothing.
    if (rank != 0) return algo::ts_corr<T, Isa>(ctx, r, input, periods, rank);
    return against_time<TimeCorr>(ctx, r, input, periods);
}

template Status ts_slope<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_slope<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);
template Status ts_intercept<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_intercept<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);
template Status ts_corr<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t, std::uint64_t);
template Status ts_corr<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t, std::uint64_t);

}  // namespace algo::accurate

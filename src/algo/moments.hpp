// Moments from a count and plain power sums, S1 = Σ x, S2 = Σ x², S3 = Σ x³,
// S4 = Σ x⁴: the formulas of the rolling accumulators and of the
// cross-sectional statistics.
//
// Each function is a template over the value type V: the element type T
// itself, or GCC vector lanes of T (one window or one cross-section per lane).
// n is the count converted to V. Constants are T(...), choices are ?: (lane by
// lane on vectors), square roots and absolute values go through lanes::root
// and lanes::magnitude; so each lane rounds exactly as the scalar formula
// would. Every formula keeps its operator's grouping: where two operators
// group the same moment differently, both are here, since the order of the
// floating-point operations is part of every result.
//
// Who calls what (thresholds and the degenerate values are inside; minimum
// counts stay with the caller):
//   ts_var       Var::value        window_variance(n, s1, s2)
//   ts_stddev    Stddev::value     window_stddev(n, s1, s2)
//   ts_zscore    Zscore::value     zscore(n, s1, s2, x)
//   ts_skewness  Skewness::value   skewness(n, s1, s2, s3)
//   ts_kurtosis  Kurtosis::value   window_kurtosis(n, s1, s2, s3, s4)
//   ts_sharpe    Sharpe::value     sharpe(n, s1, s2)
//   cc_stddev                      cross_stddev(n, s1, s2)
//   cc_skew                        skewness(n, s1, s2, s3)
//   cc_kurt                        cross_kurtosis(n, s1, s2, s3, s4)
//   cc_zscore                      sample_variance and zscore_is_zero once per
//                                  cross-section, then (x - s1 / n) / root(v)
//                                  per value: zscore's arithmetic, split

#pragma once

#include "algo/drivers/frame.hpp"
#include "algo/drivers/lanes.hpp"

namespace algo::moments {
namespace {

using lanes::magnitude;
using lanes::root;

// The sum of squared deviations, S2 - (S1·S1) / n.
template <class V>
V squared_deviations(V n, V s1, V s2) {
    return s2 - (s1 * s1) / n;
}

// The sample variance (divisor n - 1) as the z-score and the rolling
// variance form it: (S2 - (S1·S1) / n) / (n - 1).
template <class V>
V sample_variance(V n, V s1, V s2) {
    using T = lanes::Elem<V>;
    return squared_deviations(n, s1, s2) / (n - T(1));
}

// A negative rounding residue as 0; NaN passes.
template <class V>
V non_negative(V v) {
    using T = lanes::Elem<V>;
    return v < T(0) ? T(0) : v;
}

// Whether |v| < ε, the absolute threshold below which a variance counts as 0.
template <class V>
auto below_eps(V v) {
    using T = lanes::Elem<V>;
    return magnitude(v) < kEps<T>;
}

template <class V>
V window_variance(V n, V s1, V s2) {
    return non_negative(sample_variance(n, s1, s2));
}

template <class V>
V window_stddev(V n, V s1, V s2) {
    using T = lanes::Elem<V>;
    const V v = sample_variance(n, s1, s2);
    return v < T(0) ? T(0) : root(v);
}

// The residue is clamped before the division, and a variance below ε gives
// exactly 0.
template <class V>
V cross_stddev(V n, V s1, V s2) {
    using T = lanes::Elem<V>;
    const V v = non_negative(squared_deviations(n, s1, s2)) / (n - T(1));
    return below_eps(v) ? T(0) : root(v);
}

// Whether a z-score is 0 for the sample variance v: below ε, or negative.
template <class V>
auto zscore_is_zero(V v) {
    using T = lanes::Elem<V>;
    return below_eps(v) || v < T(0);
}

// (x - S1 / n) / √v with the sample variance v.
template <class V>
V zscore(V n, V s1, V s2, V x) {
    using T = lanes::Elem<V>;
    const V v = sample_variance(n, s1, s2);
    const V z = (x - s1 / n) / root(v);
    return zscore_is_zero(v) ? T(0) : z;
}

// The bias-adjusted Fisher–Pearson skewness, 0 for a variance below ε.
//
// ts_skewness writes the sum of cubed deviations as
// μ·(μ·(2n·μ)) + (S3 + S2·(−3μ)), cc_skew as (S3 + S2·(−3μ)) + μ·(μ·((n + n)·μ)):
// the same bits, as 2n and n + n are both exact and a sum of two terms does
// not depend on their order. So one function serves both.
template <class V>
V skewness(V n, V s1, V s2, V s3) {
    using T = lanes::Elem<V>;
    const V mu = s1 / n;
    const V v = (s2 - mu * (mu * n)) / (n - T(1));
    const V s = root(v);
    const V c3 = mu * (mu * ((T(2) * n) * mu)) + (s3 + s2 * (T(-3) * mu));
    const V g = (n / ((n - T(1)) * (n - T(2)))) * (c3 / (s * (s * s)));
    return below_eps(v) ? T(0) : g;
}

// The bias-adjusted excess kurtosis A·(C4 / V²) − B, 0 for a variance below
// ε, with the coefficient A as the caller groups it. The sum of fourth-power
// deviations is written (−3n)·q² + (S2·(6q) + (S4 + S3·(−4μ))) for
// ts_kurtosis and S4 + S3·(−4μ) + S2·(6q) + (−3n)·q² (left to right) for
// cc_kurt: the same two additions of the same terms in swapped order, so the
// same bits.
template <class V, class Coefficient>
V kurtosis(V n, V s1, V s2, V s3, V s4, Coefficient coefficient) {
    using T = lanes::Elem<V>;
    const V mu = s1 / n;
    const V q = mu * mu;
    const V v = (s2 - q * n) / (n - T(1));
    const V c4 = (T(-3) * n) * (q * q) + (s2 * (T(6) * q) + (s4 + s3 * (T(-4) * mu)));
    const V a = coefficient(n);
    const V b = ((T(3) * (n - T(1))) * (n - T(1))) / ((n - T(3)) * (n - T(2)));
    const V k = a * (c4 / (v * v)) - b;
    return below_eps(v) ? T(0) : k;
}

// ts_kurtosis: A = ((n + 1)·n) / (((n − 3)·(n − 2))·(n − 1)).
template <class V>
V window_kurtosis(V n, V s1, V s2, V s3, V s4) {
    using T = lanes::Elem<V>;
    return kurtosis(n, s1, s2, s3, s4,
                    [](V m) { return ((m + T(1)) * m) / (((m - T(3)) * (m - T(2))) * (m - T(1))); });
}

// cc_kurt: A = ((n + 1)·n) / ((n − 3)·((n − 1)·(n − 2))).
template <class V>
V cross_kurtosis(V n, V s1, V s2, V s3, V s4) {
    using T = lanes::Elem<V>;
    return kurtosis(n, s1, s2, s3, s4,
                    [](V m) { return ((m + T(1)) * m) / ((m - T(3)) * ((m - T(1)) * (m - T(2)))); });
}

// μ / √P with the population variance P = S2 / n − μ·μ (no annualisation);
// NaN unless P > 0.
template <class V>
V sharpe(V n, V s1, V s2) {
    using T = lanes::Elem<V>;
    const V mu = s1 / n;
    const V p = s2 / n - mu * mu;
    return p <= T(0) ? kNaN<T> : mu / root(p);
}

}  // namespace
}  // namespace algo::moments

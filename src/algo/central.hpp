// Moments from a count and power sums of shifted values, D_k = Σ (x - a)^k
// over the finite values of a window or cross-section, a an anchor close to
// the values (one of them, or their rounded mean): the formulas of the
// accurate statistics.
//
// With the anchor inside the data, D2 stays within n + 1 times the sum of
// squared deviations, so the cancellation in D2 - D1²/n costs a few digits
// instead of the (mean / spread)² that plain power sums lose on price levels.
//
// The threshold is relative: a sum of squared deviations at or below
// n·ε·D2 is within the rounding of the sums themselves and counts as 0, at
// whatever scale the data lives (a window of intraday returns keeps its
// spread; a constant window gives exactly 0 however far it is from 0).
//
// Templates over V: the element type or vector lanes of it, as in
// moments.hpp; choices are ?: so that each lane takes its own.
#pragma once

#include "algo/drivers/frame.hpp"
#include "algo/drivers/lanes.hpp"

namespace algo::central {
namespace {

using lanes::root;

// The centred sums of one window, from n and D1 .. D4 about the anchor.
template <class V>
struct Centred {
    V n;   // the count, as V
    V mu;  // mean - anchor
    V m2;  // Σ (x - mean)²
    // Whether the spread is within the rounding of the sums (or negative).
    auto flat(V d2) const {
        using T = lanes::Elem<V>;
        return m2 <= (n * kEps<T>) * d2;
    }
};

template <class V>
Centred<V> centre(V n, V d1, V d2) {
    const V mu = d1 / n;
    return Centred<V>{n, mu, d2 - mu * d1};
}

// Σ (x - mean)³ = D3 - 3μ·D2 + 2μ²·D1.
template <class V>
V third(const Centred<V>& c, V d1, V d2, V d3) {
    using T = lanes::Elem<V>;
    return (d3 - (T(3) * c.mu) * d2) + (T(2) * (c.mu * c.mu)) * d1;
}

// Σ (x - mean)⁴ = D4 - 4μ·D3 + 6μ²·D2 - 3μ³·D1.
template <class V>
V fourth(const Centred<V>& c, V d1, V d2, V d3, V d4) {
    using T = lanes::Elem<V>;
    const V q = c.mu * c.mu;
    return ((d4 - (T(4) * c.mu) * d3) + (T(6) * q) * d2) - (T(3) * (q * c.mu)) * d1;
}

// Sample variance (divisor n - 1), 0 when flat.
template <class V>
V variance(V n, V d1, V d2) {
    using T = lanes::Elem<V>;
    const Centred<V> c = centre(n, d1, d2);
    return c.flat(d2) ? T(0) : c.m2 / (n - T(1));
}

template <class V>
V stddev(V n, V d1, V d2) {
    return root(variance(n, d1, d2));
}

// (x - mean) / sample standard deviation, dx = x - anchor; 0 when flat.
template <class V>
V zscore(V n, V d1, V d2, V dx) {
    using T = lanes::Elem<V>;
    const Centred<V> c = centre(n, d1, d2);
    const V z = (dx - c.mu) / root(c.m2 / (n - T(1)));
    return c.flat(d2) ? T(0) : z;
}

// mean / population standard deviation; NaN when flat.
template <class V>
V sharpe(V n, V d1, V d2, V anchor) {
    using T = lanes::Elem<V>;
    const Centred<V> c = centre(n, d1, d2);
    const V s = (anchor + c.mu) / root(c.m2 / n);
    return c.flat(d2) ? kNaN<T> : s;
}

// The factors of the third and fourth moments that depend on the count
// alone: a rolling window has only a few counts, so its driver can take them
// from a table (the same formulas, so the same bits) instead of dividing at
// every position.
template <class V>
V skewness_factor(V n) {
    using T = lanes::Elem<V>;
    return n / ((n - T(1)) * (n - T(2)));
}

template <class V>
V kurtosis_scale(V n) {
    using T = lanes::Elem<V>;
    return ((n + T(1)) * n) / (((n - T(1)) * (n - T(2))) * (n - T(3)));
}

template <class V>
V kurtosis_offset(V n) {
    using T = lanes::Elem<V>;
    return ((T(3) * (n - T(1))) * (n - T(1))) / ((n - T(2)) * (n - T(3)));
}

// Bias-adjusted Fisher–Pearson skewness; 0 when flat.
template <class V>
V skewness(V n, V d1, V d2, V d3, V factor) {
    using T = lanes::Elem<V>;
    const Centred<V> c = centre(n, d1, d2);
    const V s = root(c.m2 / (n - T(1)));
    const V g = factor * (third(c, d1, d2, d3) / (s * (s * s)));
    return c.flat(d2) ? T(0) : g;
}

template <class V>
V skewness(V n, V d1, V d2, V d3) {
    return skewness(n, d1, d2, d3, skewness_factor(n));
}

// Bias-adjusted excess kurtosis; 0 when flat.
template <class V>
V kurtosis(V n, V d1, V d2, V d3, V d4, V scale, V offset) {
    using T = lanes::Elem<V>;
    const Centred<V> c = centre(n, d1, d2);
    const V v = c.m2 / (n - T(1));
    const V k = scale * (fourth(c, d1, d2, d3, d4) / (v * v)) - offset;
    return c.flat(d2) ? T(0) : k;
}

template <class V>
V kurtosis(V n, V d1, V d2, V d3, V d4) {
    return kurtosis(n, d1, d2, d3, d4, kurtosis_scale(n), kurtosis_offset(n));
}

}  // namespace
}  // namespace algo::central

// Numeric routines shared by several operator families.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "algo/frame.hpp"

namespace algo {

// The interpolated quantile at level q (0 <= q <= 1) of the n values at v,
// none of them NaN: with the values sorted ascending, p = (n - 1) * q,
// h = floor(p), i = min(n - 1, h), j = min(n - 1, i + 1), f = p - h, and the
// quantile is (1 - f) * v[i] + f * v[j], in that form also when f = 0 (so an
// infinite v[j] makes it NaN). None gives NaN, one gives that value.
//
// Reorders v. Only v[i] and v[j] of the sorted order are needed, so a
// selection finds them: they are the same values a full sort would put there.
template <class T>
T interpolated_quantile(T* v, std::size_t n, T q) {
    if (n == 0) return kNaN<T>;
    if (n == 1) return v[0];
    const T p = T(n - 1) * q;
    const T h = std::floor(p);
    const std::size_t i = std::min(n - 1, std::size_t(h));
    const std::size_t j = std::min(n - 1, i + 1);
    const T f = p - h;
    std::nth_element(v, v + i, v + n);
    // nth_element leaves only values >= v[i] after position i; the next in
    // sorted order is the smallest of them.
    const T vj = j == i ? v[i] : *std::min_element(v + i + 1, v + n);
    return (T(1) - f) * v[i] + f * vj;
}

}  // namespace algo

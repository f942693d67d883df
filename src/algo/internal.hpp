// Numeric routines shared by several operator families.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>

#include "algo/drivers/frame.hpp"

namespace algo {

// Reorders the n values at v (none NaN) so that v[k] is the value a sort
// would put there, with no larger value before it and no smaller one after.
//
// A quickselect whose partitions are branch-free (a compare-and-swap per
// element, which a processor cannot mispredict); several times as fast as
// std::nth_element on cross-sections of random data. When the pivot is the
// smallest value, the values equal to it are split off, so ties cannot stall
// it; after 2·log2(n) rounds an unlucky search hands over to
// std::nth_element.
template <class T>
void select_nth(T* v, std::size_t n, std::size_t k) {
    std::size_t lo = 0, hi = n;  // [lo, hi) holds position k and lies between the values outside it
    for (int rounds = 2 * std::bit_width(n) + 4; hi - lo > 16; --rounds) {
        if (rounds == 0) {
            std::nth_element(v + lo, v + k, v + hi);
            return;
        }
        T* b = v + lo;
        const std::size_t m = hi - lo;
        const T x = b[0], y = b[m / 2], z = b[m - 1];
        const T pivot = std::max(std::min(x, y), std::min(std::max(x, y), z));
        // b[0, below) < pivot, then the rest.
        std::size_t below = 0;
        for (std::size_t i = 0; i < m; ++i) {
            const T e = b[i];
            const bool take = e < pivot;
            b[i] = b[below];
            b[below] = e;
            below += take;
        }
        if (lo + below > k) {
            hi = lo + below;
            continue;
        }
        if (below > 0) {
            lo += below;
            continue;
        }
        // The pivot is the smallest value: split off the values equal to it
        // (the pivot among them), so the range still shrinks.
        std::size_t upto = 0;
        for (std::size_t i = 0; i < m; ++i) {
            const T e = b[i];
            const bool take = !(pivot < e);
            b[i] = b[upto];
            b[upto] = e;
            upto += take;
        }
        if (lo + upto > k) return;
        lo += upto;
    }
    std::sort(v + lo, v + hi);
}

// The smallest of the n >= 1 values at v, none NaN. Four running minima
// instead of one chain of dependent comparisons.
template <class T>
T smallest(const T* v, std::size_t n) {
    T m[4] = {v[0], v[0], v[0], v[0]};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
        for (int l = 0; l < 4; ++l) m[l] = v[i + l] < m[l] ? v[i + l] : m[l];
    for (; i < n; ++i) m[0] = v[i] < m[0] ? v[i] : m[0];
    return std::min(std::min(m[0], m[1]), std::min(m[2], m[3]));
}

// The interpolated quantile at level q (0 <= q <= 1) of the n values at v,
// none of them NaN: with the values sorted ascending, p = (n - 1) * q,
// h = floor(p), i = min(n - 1, h), j = min(n - 1, i + 1), f = p - h, and the
// quantile is (1 - f) * v[i] + f * v[j]; when f = 0 it is v[i] itself (the
// form would multiply v[j] by 0, and an infinite v[j] would make that NaN).
// None gives NaN, one gives that value.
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
    select_nth(v, n, i);
    if (f == T(0)) return v[i];
    // Only values >= v[i] follow position i; the next in sorted order is the
    // smallest of them.
    const T vj = j == i ? v[i] : smallest(v + i + 1, n - i - 1);
    return (T(1) - f) * v[i] + f * vj;
}

}  // namespace algo

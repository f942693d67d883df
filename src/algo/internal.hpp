// Numeric routines shared by several operator families.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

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

// Sorts the positions idx[0 .. n) ascending by their values v[idx[i]], stably:
// of equal values the earlier position comes first. Straight insertion up to
// 20 positions; above, a bottom-up merge that uses idx[n .. 2n) as its other
// half, so nothing is allocated once idx has grown.
template <class T>
void stable_order(const T* v, std::vector<std::uint64_t>& idx, std::size_t n) {
    std::uint64_t* a = idx.data();
    if (n <= 20) {
        for (std::size_t i = 1; i < n; ++i) {
            const std::uint64_t p = a[i];
            std::size_t j = i;
            for (; j > 0 && v[a[j - 1]] > v[p]; --j) a[j] = a[j - 1];
            a[j] = p;
        }
        return;
    }
    std::uint64_t* b = a + n;
    // Runs of 8 by insertion first, then merges of doubling width.
    constexpr std::size_t kRun = 8;
    for (std::size_t lo = 0; lo < n; lo += kRun) {
        const std::size_t hi = std::min(n, lo + kRun);
        for (std::size_t i = lo + 1; i < hi; ++i) {
            const std::uint64_t p = a[i];
            std::size_t j = i;
            for (; j > lo && v[a[j - 1]] > v[p]; --j) a[j] = a[j - 1];
            a[j] = p;
        }
    }
    std::uint64_t* from = a;
    std::uint64_t* to = b;
    for (std::size_t width = kRun; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            const std::size_t mid = std::min(n, lo + width), hi = std::min(n, lo + 2 * width);
            std::size_t i = lo, j = mid, k = lo;
            // The left run wins ties: stability.
            while (i < mid && j < hi) to[k++] = v[from[j]] < v[from[i]] ? from[j++] : from[i++];
            while (i < mid) to[k++] = from[i++];
            while (j < hi) to[k++] = from[j++];
        }
        std::swap(from, to);
    }
    if (from != a) std::copy(from, from + n, a);
}

// The 0-based average ranks of the n values at v (none NaN) into ranks:
// ranks[i] is the rank of v[i]; a run of equal values (==) at sorted places
// s .. e shares the rank (s + e) · 0.5, or with base 1 the 1-based rank
// ((s + 1) + (e + 1)) · 0.5, the integer sum converted before the product.
// idx is scratch. Both buffers keep their capacity, so ranking window after
// window allocates nothing once they have grown.
template <class T>
void average_ranks(const T* v, std::size_t n, std::vector<std::uint64_t>& idx, std::vector<T>& ranks,
                   std::size_t base = 0) {
    idx.resize(n <= 20 ? n : 2 * n);
    for (std::size_t i = 0; i < n; ++i) idx[i] = i;
    stable_order(v, idx, n);
    ranks.assign(n, T(0));
    for (std::size_t s = 0; s < n;) {
        std::size_t e = s;
        while (e + 1 < n && v[idx[e + 1]] == v[idx[s]]) ++e;
        const T rank = T(s + e + 2 * base) * T(0.5);
        for (std::size_t k = s; k <= e; ++k) ranks[idx[k]] = rank;
        s = e + 1;
    }
}

// The clamp of a variance: a negative rounding residue as 0; NaN passes.
template <class T>
T clamp_residue(T v) {
    return v < T(0) ? T(0) : v;
}

// The Pearson correlation from the count N and the plain sums Σa, Σb, Σa²,
// Σb², Σab: NaN unless the root of the product of the clamped variances is
// above ε (a NaN root included).
template <class T>
T pearson_from_sums(T N, T sa, T sb, T saa, T sbb, T sab) {
    const T va = clamp_residue(saa - (sa * sa) / N);
    const T vb = clamp_residue(sbb - (sb * sb) / N);
    const T d = std::sqrt(va * vb);
    return d > kEps<T> ? (sab - (sa * sb) / N) / d : kNaN<T>;
}

// The Pearson correlation of a[0 .. n) and b[0 .. n), the five sums in one
// pass; NaN for fewer than two pairs.
template <class T>
T pearson_corr(const T* a, const T* b, std::size_t n) {
    if (n < 2) return kNaN<T>;
    T sa(0), sb(0), saa(0), sbb(0), sab(0);
    for (std::size_t i = 0; i < n; ++i) {
        sa += a[i];
        sb += b[i];
        saa += a[i] * a[i];
        sbb += b[i] * b[i];
        sab += a[i] * b[i];
    }
    return pearson_from_sums(T(n), sa, sb, saa, sbb, sab);
}

}  // namespace algo

// Average ranks and the Pearson correlation of the rank-correlation
// operators, against plain definitions: the order of every length from 0 to
// 64 (straight insertion up to 20, merging above) with ties and signed
// zeros, and the correlation's degenerate cases. Built and run by
// tests/test_corr.py.
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "algo/internal.hpp"
#include "check.hpp"

using namespace algo;

template <class T>
void check_ranks(std::mt19937_64& rng) {
    std::vector<std::uint64_t> idx;
    std::vector<T> ranks;
    for (std::size_t n = 0; n <= 64; ++n) {
        // Shapes: continuous values, four repeated integers, +0 and -0 that compare equal, and a
        // strictly falling run in halves.
        for (int shape = 0; shape < 4; ++shape) {
            std::vector<T> v(n);
            for (std::size_t i = 0; i < n; ++i) {
                switch (shape) {
                case 0: v[i] = T(std::uniform_real_distribution<double>(-1, 1)(rng)); break;
                case 1: v[i] = T(rng() % 4); break;
                case 2: v[i] = (rng() % 2) ? T(0.0) : T(-0.0); break;
                default: v[i] = T(n - i) * T(0.5); break;
                }
            }
            // The order: ascending, equal values in input order.
            idx.assign(n <= 20 ? n : 2 * n, 0);
            // Only the first n entries start as 0..n-1; above 20 idx holds 2n entries, and only
            // the first n are checked.
            for (std::size_t i = 0; i < n; ++i) idx[i] = i;
            stable_order(v.data(), idx, n);
            for (std::size_t i = 1; i < n; ++i) {
                // Ascending under <, with equal values, +0 and -0 included, kept in input order.
                CHECK(!(v[idx[i]] < v[idx[i - 1]]));
                if (v[idx[i]] == v[idx[i - 1]]) CHECK(idx[i] > idx[i - 1]);
            }
            for (std::size_t base : {0, 1}) {
                average_ranks(v.data(), n, idx, ranks, base);
                CHECK(ranks.size() == n);
                T total = 0;
                for (std::size_t i = 0; i < n; ++i) {
                    std::size_t less = 0, equal = 0;
                    for (std::size_t j = 0; j < n; ++j) {
                        less += v[j] < v[i];
                        equal += v[j] == v[i];
                    }
                    // Ties share the mean of their positions: for 3, 1, 3 each 3 has less 1 and
                    // equal 2, so (2 + 2 - 1) / 2 = 1.5 at base 0; halving an integer keeps it
                    // exact.
                    CHECK(ranks[i] == T(2 * less + equal - 1 + 2 * base) * T(0.5));
                    total += ranks[i];
                }
                // Ranks from 0 sum to n(n-1)/2 whatever the ties; the n > 0 term keeps n = 0 from
                // wrapping.
                if (base == 0) CHECK(total == T(n * (n - (n > 0))) * T(0.5));
            }
        }
    }
}

template <class T>
void check_pearson() {
    const T up[] = {0, 1, 2, 3}, twice[] = {0, 2, 4, 6}, down[] = {6, 4, 2, 0};
    const T tied[] = {1.5, 1.5, 1.5, 1.5}, ones[] = {1, 1, 1, 1};
    // Lengths 0 and 1 give NaN, as does a constant series on either side below.
    CHECK(std::isnan(pearson_corr(up, twice, 0)));
    CHECK(std::isnan(pearson_corr(up, twice, 1)));
    CHECK(pearson_corr(up, twice, 4) == T(1));
    CHECK(pearson_corr(up, down, 4) == T(-1));
    CHECK(std::isnan(pearson_corr(up, tied, 4)));
    CHECK(std::isnan(pearson_corr(ones, up, 4)));
    // Ranks shifted by a constant correlate alike.
    const T a[] = {0, 2, 1, 3.5, 3.5, 5}, b[] = {1, 0, 2.5, 2.5, 4, 5};
    T a1[6], b1[6];
    for (int i = 0; i < 6; ++i) {
        a1[i] = a[i] + 1;
        b1[i] = b[i] + 7;
    }
    // Exact equality, not closeness, for ranks shifted by 1 and 7.
    CHECK(pearson_corr(a, b, 6) == pearson_corr(a1, b1, 6));
}

int main() {
    // The fixed seed makes failures repeat.
    std::mt19937_64 rng(7);
    check_ranks<double>(rng);
    check_ranks<float>(rng);
    check_pearson<double>();
    check_pearson<float>();
    std::puts("ranks ok");
    return 0;
}

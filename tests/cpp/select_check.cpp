// The selection behind the interpolated quantile, against a full sort: every
// position of many small lists and some large ones, with ties, sorted runs
// and signed zeros. Built and run by tests/test_cross_stat.py.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "algo/internal.hpp"
#include "check.hpp"

using namespace algo;

template <class T>
std::vector<T> make(std::mt19937_64& rng, std::size_t n, int shape) {
    std::vector<T> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        switch (shape) {
        case 0: v[i] = T(std::uniform_real_distribution<double>(-1, 1)(rng)); break;
        case 1: v[i] = T(rng() % 3); break;                       // few distinct values
        case 2: v[i] = T(i); break;                                // ascending
        case 3: v[i] = T(n - i); break;                            // descending
        case 4: v[i] = T(i < n / 2 ? i : n - i); break;            // organ pipe
        case 5: v[i] = (rng() % 2) ? T(0.0) : T(-0.0); break;      // equal under <
        default: v[i] = T(i == n / 3 ? 1 : 0); break;              // one value differs
        }
    }
    return v;
}

template <class T>
void check_select(std::mt19937_64& rng, std::size_t n, int shape, std::size_t k) {
    std::vector<T> v = make<T>(rng, n, shape);
    std::vector<T> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    // select_nth reorders v in place; position k must then hold the sorted value and split the
    // rest by <, with ties allowed on either side.
    select_nth(v.data(), n, k);
    // == lets +0 stand for -0, so the sign of a zero is not checked.
    CHECK(v[k] == sorted[k]);
    for (std::size_t i = 0; i < k; ++i) CHECK(!(v[k] < v[i]));
    for (std::size_t i = k + 1; i < n; ++i) CHECK(!(v[i] < v[k]));
    std::vector<T> after = v;
    std::sort(after.begin(), after.end());
    // std::sort may order +0 and -0 either way, but == treats them as equal.
    CHECK(after == sorted);  // a permutation of the input
}

template <class T>
void check_quantile(std::mt19937_64& rng, std::size_t n, int shape, T q) {
    std::vector<T> v = make<T>(rng, n, shape);
    std::vector<T> s = v;
    std::sort(s.begin(), s.end());
    // For n = 3 and q = 0.75: p = 1.5, i = 1, j = 2, f = 0.5, so the expected value is 0.5 * s[1]
    // + 0.5 * s[2].
    const T p = T(n - 1) * q;
    const T h = std::floor(p);
    // The min calls keep i and j in range at q = 1, where p is n - 1.
    const std::size_t i = std::min(n - 1, std::size_t(h));
    const std::size_t j = std::min(n - 1, i + 1);
    const T f = p - h;
    // f = 0 takes s[i] as it is rather than blending it with s[j].
    const T expected = f == T(0) ? s[i] : (T(1) - f) * s[i] + f * s[j];
    CHECK(interpolated_quantile(v.data(), n, q) == expected);
}

template <class T>
void run(std::mt19937_64& rng) {
    for (int shape = 0; shape < 7; ++shape) {
        // Every position k for lengths up to 80, then random positions for the larger lengths.
        for (std::size_t n = 1; n <= 80; ++n)
            for (std::size_t k = 0; k < n; ++k) check_select<T>(rng, n, shape, k);
        for (std::size_t n : {257, 1000, 4099})
            for (int r = 0; r < 40; ++r) check_select<T>(rng, n, shape, rng() % n);
        for (std::size_t n : {2, 3, 17, 300, 2001})
            for (T q : {T(0), T(0.05), T(0.3), T(0.5), T(0.75), T(0.95), T(1)}) check_quantile<T>(rng, n, shape, q);
    }
}

int main() {
    // A fixed seed, so failing cases repeat.
    std::mt19937_64 rng(11);
    run<double>(rng);
    run<float>(rng);
    std::printf("select ok\n");
}

// The cross-sectional frame with several float inputs, a bool input, tiles
// that keep the instrument index and writers that use it, through toy
// policies compared bit for bit with plain loops over (time index,
// instrument); and the moment formulas, on plain values and on vector lanes,
// against their written groupings. Built and run by tests/test_cross_frame.py.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "algo/drivers/cross.hpp"
#include "algo/moments.hpp"
#include "check.hpp"

using namespace algo;
using frame::Lanes;
using frame::TimeBlock;

// Equal bits, or both NaN (whose payloads no operator promises).
template <class T>
bool same(T a, T b) {
    return (a != a && b != b) || std::memcmp(&a, &b, sizeof(T)) == 0;
}

template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!same(a[i], b[i])) return false;
    return true;
}

// ---------------------------------------------------------------- toy policies

// The rank of each value among the valid ones, ties in instrument order:
// (place + 1) / n at the instrument's own position. A one-input tile whose
// results are written by instrument index.
template <class T>
struct OrderRank {
    static constexpr std::size_t block_len = frame::kBlockLen;
    using Scratch = frame::MemberTile<T, 1>;
    Scratch scratch(std::size_t groups, std::size_t len) { return Scratch(groups, len); }

    void run(const TimeBlock<T>& b, Scratch& tile) {
        tile.write_each(b, [](std::size_t, frame::Member<T, 1>* m, std::size_t n, T* out) {
            std::stable_sort(m, m + n, [](const auto& a, const auto& c) { return a.x[0] < c.x[0]; });
            for (std::size_t p = 0; p < n; ++p) out[m[p].g] = T(p + 1) / T(n);
        });
    }
};

template <class T>
std::vector<T> order_rank(const std::vector<T>& x, std::size_t groups, std::size_t len) {
    std::vector<T> r(x.size(), kNaN<T>);
    for (std::size_t t = 0; t < len; ++t) {
        std::vector<std::pair<T, std::size_t>> v;
        for (std::size_t g = 0; g < groups; ++g)
            if (!std::isnan(x[g * len + t])) v.push_back({x[g * len + t], g});
        std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& c) { return a.first < c.first; });
        for (std::size_t p = 0; p < v.size(); ++p) r[v[p].second * len + t] = T(p + 1) / T(v.size());
    }
    return r;
}

// The val of the first instrument with the largest key, among those where key
// and val are both valid, broadcast to them: a two-input tile that picks, then
// the two-input writer.
template <class T>
struct PickByKey {
    static constexpr std::size_t block_len = frame::kBlockLen;
    struct Scratch {
        frame::MemberTile<T, 2> tile;
        T s[block_len];
    };
    Scratch scratch(std::size_t groups, std::size_t len) { return Scratch{{groups, len}, {}}; }

    void run(const TimeBlock<T, 2>& b, Scratch& sc) {
        sc.tile.for_each(b, [&](std::size_t k, frame::Member<T, 2>* m, std::size_t n) {
            std::size_t best = 0;
            for (std::size_t i = 1; i < n; ++i)
                if (m[i].x[0] > m[best].x[0]) best = i;
            sc.s[k] = n == 0 ? kNaN<T> : m[best].x[1];
        });
        frame::write_rows(b, [&](std::size_t k, const frame::Row<T, 2, 0>&) {
            return Lanes<T>::template load<typename Lanes<T>::V>(sc.s + k);
        });
    }
};

template <class T>
std::vector<T> pick_by_key(const std::vector<T>& key, const std::vector<T>& val, std::size_t groups,
                           std::size_t len) {
    std::vector<T> r(key.size(), kNaN<T>);
    for (std::size_t t = 0; t < len; ++t) {
        T s = kNaN<T>, best = kNaN<T>;
        for (std::size_t g = 0; g < groups; ++g) {
            const T a = key[g * len + t], v = val[g * len + t];
            if (std::isnan(a) || std::isnan(v)) continue;
            if (std::isnan(best) || a > best) best = a, s = v;
        }
        for (std::size_t g = 0; g < groups; ++g)
            if (!std::isnan(key[g * len + t]) && !std::isnan(val[g * len + t])) r[g * len + t] = s;
    }
    return r;
}

// s = Σ w·x over the instruments whose gate is set, in ascending instrument
// order; then x·s where the gate is set and g − w elsewhere: two float inputs
// and a bool input, read and written by rows, the writer using the instrument.
template <class T>
struct GatedWeightedSum {
    using L = Lanes<T>;
    using V = typename L::V;
    static constexpr std::size_t block_len = frame::kBlockLen;
    struct Scratch {
        T s[block_len];
    };
    Scratch scratch(std::size_t, std::size_t) { return Scratch{}; }

    void run(const TimeBlock<T, 2, 1>& b, Scratch& sc) {
        std::fill(sc.s, sc.s + block_len, T(0));
        // An instrument left out adds +0: a plain sum from +0 is never −0.
        frame::read_rows(b, [&](std::size_t k, const frame::Row<T, 2, 1>& row) {
            const V wx = row.x[0] * row.x[1];
            L::store(sc.s + k, L::template load<V>(sc.s + k) + L::select(row.valid & row.flag[0], wx, V{}));
        });
        frame::write_rows(b, [&](std::size_t k, const frame::Row<T, 2, 1>& row) {
            const V s = L::template load<V>(sc.s + k);
            return L::select(row.flag[0], row.x[1] * s, L::splat(T(row.g)) - row.x[0]);
        });
    }
};

template <class T>
std::vector<T> gated_weighted_sum(const std::vector<T>& w, const std::vector<T>& x,
                                  const std::vector<std::uint8_t>& gate, std::size_t groups, std::size_t len) {
    std::vector<T> r(w.size(), kNaN<T>);
    for (std::size_t t = 0; t < len; ++t) {
        T s = T(0);
        for (std::size_t g = 0; g < groups; ++g) {
            const std::size_t i = g * len + t;
            if (!std::isnan(w[i]) && !std::isnan(x[i]) && gate[i]) s += w[i] * x[i];
        }
        for (std::size_t g = 0; g < groups; ++g) {
            const std::size_t i = g * len + t;
            if (!std::isnan(w[i]) && !std::isnan(x[i])) r[i] = gate[i] ? x[i] * s : T(g) - w[i];
        }
    }
    return r;
}

// ---------------------------------------------------------------- data

// NaN, ties, signed zeros and infinities among normal values; instrument 1
// and time index 1 all NaN.
template <class T>
std::vector<T> panel(std::mt19937_64& rng, std::size_t groups, std::size_t len) {
    std::vector<T> x(groups * len);
    std::normal_distribution<double> normal(0.0, 3.0);
    for (std::size_t g = 0; g < groups; ++g)
        for (std::size_t t = 0; t < len; ++t) {
            const unsigned c = rng() % 100;
            T v = T(normal(rng));
            if (c < 15 || g == 1 || t == 1) v = kNaN<T>;
            else if (c < 30) v = T(std::round(double(v)));  // ties
            else if (c < 32) v = (c & 1) ? T(0.0) : T(-0.0);
            else if (c == 32) v = std::numeric_limits<T>::infinity();
            x[g * len + t] = v;
        }
    return x;
}

template <class T>
void check_policies(std::mt19937_64& rng, std::size_t groups, std::size_t len) {
    const Context ctx{std::uint32_t(groups), 0};
    const std::size_t n = groups * len;
    const std::vector<T> a = panel<T>(rng, groups, len), c = panel<T>(rng, groups, len);
    std::vector<std::uint8_t> gate(n);
    for (auto& f : gate) f = std::uint8_t(rng() % 3 == 0 ? 0 : 1 + rng() % 255);  // any non-zero is true
    const std::span<const T> sa(a), sc(c);
    const std::span<const std::uint8_t> sg(gate);
    std::vector<T> r(n, T(-7));

    OrderRank<T> rank;
    CHECK(!frame::run_cross(ctx, rank, std::span<T>(r), sa));
    CHECK(same(r, order_rank(a, groups, len)));

    PickByKey<T> pick;
    std::fill(r.begin(), r.end(), T(-7));
    CHECK(!frame::run_cross(ctx, pick, std::span<T>(r), sa, sc));
    CHECK(same(r, pick_by_key(a, c, groups, len)));

    // The bool input may come anywhere among the inputs.
    GatedWeightedSum<T> wsum;
    std::fill(r.begin(), r.end(), T(-7));
    CHECK(!frame::run_cross(ctx, wsum, std::span<T>(r), sa, sg, sc));
    CHECK(same(r, gated_weighted_sum(a, c, gate, groups, len)));
}

// Every check comes before the first write; the length error names the first
// input's length whichever input differs.
template <class T>
void check_errors() {
    GatedWeightedSum<T> wsum;
    const auto fails = [&](const Context& ctx, std::size_t nr, std::size_t na, std::size_t ng, std::size_t nc,
                           const std::string& message, bool gate_first = false) {
        std::vector<T> r(nr, T(-7)), a(na, T(1)), c(nc, T(2));
        std::vector<std::uint8_t> gate(ng, 1);
        const std::span<const T> sa(a), sc(c);
        const std::span<const std::uint8_t> sg(gate);
        const Status s = gate_first ? frame::run_cross(ctx, wsum, std::span<T>(r), sg, sa, sc)
                                    : frame::run_cross(ctx, wsum, std::span<T>(r), sa, sg, sc);
        CHECK(s && s->message() == message);
        CHECK(std::all_of(r.begin(), r.end(), [](T v) { return v == T(-7); }));
    };
    const Context two{2, 0, "ta_toy"};
    fails(two, 12, 12, 11, 12, "result length (12) should be the same as as input length (12)");
    fails(two, 12, 12, 12, 10, "result length (12) should be the same as as input length (12)");
    fails(two, 12, 13, 12, 12, "result length (12) should be the same as as input length (13)");
    fails(two, 12, 12, 10, 12, "result length (12) should be the same as as input length (10)", true);
    fails(Context{1, 0, "ta_toy"}, 12, 12, 12, 12,
          "invalid parameter: ta_toy requires ctx.groups >= 2 (got 1); set_ctx(groups=N) before calling");
    fails(Context{3, 0, "ta_toy"}, 10, 10, 10, 10, "result length (10) should be the same as as input length (9)");
    fails(Context{3, 0, "ta_toy"}, 0, 0, 0, 0, "result length (0) should be the same as as input length (3)");
}

// ---------------------------------------------------------------- moments

// Count, power sums and one of the values (the z-score's x) of a list.
template <class T>
struct Sums {
    T n, s1, s2, s3, s4, x;
};

template <class T>
Sums<T> sums_of(const std::vector<T>& v) {
    Sums<T> s{T(v.size()), 0, 0, 0, 0, v.empty() ? T(0) : v.back()};
    for (const T x : v) {
        const T x2 = x * x;
        s.s1 += x;
        s.s2 += x2;
        s.s3 += x * x2;
        s.s4 += x2 * x2;
    }
    return s;
}

// Lists of 1 to 40 values, a third of them repeated up to 200000 times:
// spreads from below ε to large, offsets that lose digits, constants, and now
// and then an infinity.
template <class T>
std::vector<Sums<T>> moment_cases(std::mt19937_64& rng) {
    std::vector<Sums<T>> out;
    std::normal_distribution<double> normal(0.0, 1.0);
    const double spreads[] = {0.0, 1e-9, 1e-4, 1.0, 1e3};
    const double offsets[] = {0.0, -2.5, 100.0, 1e8};
    for (int trial = 0; trial < 4000; ++trial) {
        const std::size_t n = 1 + rng() % 40;
        const double spread = spreads[rng() % 5], offset = offsets[rng() % 4];
        std::vector<T> v(n);
        for (auto& x : v) x = T(offset + spread * normal(rng));
        if (rng() % 50 == 0) v[rng() % n] = (rng() % 2 ? 1 : -1) * std::numeric_limits<T>::infinity();
        Sums<T> s = sums_of(v);
        if (trial % 3 == 0) {
            // The list many times over: counts whose products round, where
            // the groupings of the kurtosis part ways.
            const T times = T(10 + rng() % 200000);
            for (T* p : {&s.n, &s.s1, &s.s2, &s.s3, &s.s4}) *p *= times;
        }
        out.push_back(s);
    }
    return out;
}

// The formulas as each operator's description writes them.
template <class T>
struct Written {
    static constexpr T eps = std::numeric_limits<T>::epsilon();
    static T variance(const Sums<T>& s) { return (s.s2 - (s.s1 * s.s1) / s.n) / (s.n - T(1)); }

    static T ts_var(const Sums<T>& s) {
        const T v = variance(s);
        return v < T(0) ? T(0) : v;
    }
    static T ts_stddev(const Sums<T>& s) {
        const T v = variance(s);
        return v < T(0) ? T(0) : std::sqrt(v);
    }
    static T ts_zscore(const Sums<T>& s) {
        const T v = variance(s);
        if (std::abs(v) < eps || v < T(0)) return T(0);
        return (s.x - s.s1 / s.n) / std::sqrt(v);
    }
    static T ts_skewness(const Sums<T>& s) {
        const T n = s.n, mu = s.s1 / n, v = (s.s2 - mu * (mu * n)) / (n - T(1));
        if (std::abs(v) < eps) return T(0);
        const T sd = std::sqrt(v);
        const T c3 = mu * (mu * ((T(2) * n) * mu)) + (s.s3 + s.s2 * (T(-3) * mu));
        return (n / ((n - T(1)) * (n - T(2)))) * (c3 / (sd * (sd * sd)));
    }
    static T ts_kurtosis(const Sums<T>& s) {
        const T n = s.n, mu = s.s1 / n, q = mu * mu, v = (s.s2 - q * n) / (n - T(1));
        if (std::abs(v) < eps) return T(0);
        const T c4 = (T(-3) * n) * (q * q) + (s.s2 * (T(6) * q) + (s.s4 + s.s3 * (T(-4) * mu)));
        const T a = ((n + T(1)) * n) / ((n - T(3)) * (n - T(2)) * (n - T(1)));
        const T b = (T(3) * (n - T(1)) * (n - T(1))) / ((n - T(3)) * (n - T(2)));
        return a * (c4 / (v * v)) - b;
    }
    static T ts_sharpe(const Sums<T>& s) {
        const T mu = s.s1 / s.n, p = s.s2 / s.n - mu * mu;
        return p <= T(0) ? kNaN<T> : mu / std::sqrt(p);
    }
    static T cc_stddev(const Sums<T>& s) {
        T d = s.s2 - s.s1 * s.s1 / s.n;
        if (d < T(0)) d = T(0);
        const T v = d / (s.n - T(1));
        return std::abs(v) < eps ? T(0) : std::sqrt(v);
    }
    static T cc_skew(const Sums<T>& s) {
        const T n = s.n, m = s.s1 / n, v = (s.s2 - m * (m * n)) / (n - T(1));
        if (std::abs(v) < eps) return T(0);
        const T sd = std::sqrt(v);
        const T m3 = (s.s3 + s.s2 * (T(-3) * m)) + m * (m * ((n + n) * m));
        return (n / ((n - T(1)) * (n - T(2)))) * (m3 / (sd * (sd * sd)));
    }
    static T cc_kurt(const Sums<T>& s) {
        const T n = s.n, m = s.s1 / n, m2 = m * m, v = (s.s2 - m2 * n) / (n - T(1));
        if (std::abs(v) < eps) return T(0);
        const T m4 = s.s4 + s.s3 * (T(-4) * m) + s.s2 * (T(6) * m2) + (T(-3) * n) * (m2 * m2);
        const T a = ((n + T(1)) * n) / ((n - T(3)) * ((n - T(1)) * (n - T(2))));
        const T b = (T(3) * (n - T(1)) * (n - T(1))) / ((n - T(3)) * (n - T(2)));
        return a * (m4 / (v * v)) - b;
    }
};

// Each moment function applied to the sums of a case, on values of type V
// built by `at` (a plain value, or lanes holding several cases).
#define MOMENT_FUNCTIONS(X)                                                      \
    X(ts_var, moments::window_variance(s.n, s.s1, s.s2))                         \
    X(ts_stddev, moments::window_stddev(s.n, s.s1, s.s2))                        \
    X(ts_zscore, moments::zscore(s.n, s.s1, s.s2, s.x))                          \
    X(ts_skewness, moments::skewness(s.n, s.s1, s.s2, s.s3))                     \
    X(ts_kurtosis, moments::window_kurtosis(s.n, s.s1, s.s2, s.s3, s.s4))        \
    X(ts_sharpe, moments::sharpe(s.n, s.s1, s.s2))                               \
    X(cc_stddev, moments::cross_stddev(s.n, s.s1, s.s2))                         \
    X(cc_skew, moments::skewness(s.n, s.s1, s.s2, s.s3))                         \
    X(cc_kurt, moments::cross_kurtosis(s.n, s.s1, s.s2, s.s3, s.s4))

// The plain-value functions equal the written formulas, and vector lanes of W
// cases give each case's plain value.
template <class T, std::size_t W>
void check_moments(const std::vector<Sums<T>>& cases) {
    using V = lanes::Vec<T, W>;
    for (std::size_t c0 = 0; c0 + W <= cases.size(); c0 += W) {
        Sums<V> wide_sums{};
        for (std::size_t l = 0; l < W; ++l) {
            const Sums<T>& s = cases[c0 + l];
            wide_sums.n[l] = s.n, wide_sums.s1[l] = s.s1, wide_sums.s2[l] = s.s2;
            wide_sums.s3[l] = s.s3, wide_sums.s4[l] = s.s4, wide_sums.x[l] = s.x;
        }
#define CHECK_ONE(name, call)                                \
    {                                                        \
        const V wide = [&] {                                 \
            const Sums<V>& s = wide_sums;                      \
            return call;                                     \
        }();                                                 \
        for (std::size_t l = 0; l < W; ++l) {                \
            const Sums<T>& s = cases[c0 + l];                \
            const T plain = call;                            \
            CHECK(same(plain, Written<T>::name(s)));         \
            CHECK(same(wide[l], plain));                     \
        }                                                    \
    }
        MOMENT_FUNCTIONS(CHECK_ONE)
#undef CHECK_ONE
    }
}

template <class T>
void run(std::mt19937_64& rng) {
    const std::size_t shapes[][2] = {{2, 1}, {3, 17}, {5, 4099}, {37, 100}, {300, 45}, {1000, 33}};
    for (const auto& [groups, len] : shapes) check_policies<T>(rng, groups, len);
    check_errors<T>();
    const std::vector<Sums<T>> cases = moment_cases<T>(rng);
    check_moments<T, Lanes<T>::width>(cases);  // the cross-sectional lanes
    check_moments<T, 32 / sizeof(T)>(cases);   // as wide as the AVX2 rolling lanes
}

int main() {
    std::mt19937_64 rng(5);
    run<double>(rng);
    run<float>(rng);
    std::printf("cross ok\n");
}

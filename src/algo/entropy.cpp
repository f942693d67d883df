#include "algo/entropy.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "algo/drivers/window.hpp"

namespace algo {
namespace {

// The buckets of a window depend only on its minimum and maximum. While
// neither changes, a value entering or leaving moves one bucket's count; when
// one may have changed (a value beyond them enters, or one of them leaves),
// the window is bucketed afresh. The sum runs over the buckets in ascending
// order, as it must for its bits, so the counts are kept per bucket with a
// bit per non-empty bucket; that costs memory in the number of buckets, so
// beyond kDenseBuckets (or four per window position) the window's bucket
// indexes are sorted instead, for every window.
inline constexpr std::uint64_t kDenseBuckets = 4096;

template <class T>
struct Entropy {
    static constexpr bool short_windows = true;
    static constexpr std::uint64_t min_count = 1;

    std::uint64_t periods, bins;
    bool dense;
    const T* in = nullptr;

    bool live = false;  // count holds the window's buckets over [mn, mx], its extremes
    T mn = 0, mx = 0, width = 0;
    std::vector<std::uint32_t> count;  // per bucket (dense)
    std::vector<std::uint64_t> used;   // a bit per non-empty bucket (dense)
    std::vector<std::uint64_t> index;  // the window's bucket indexes (sparse)
    // ln(p) p for p = c / v: term[c], valid while term_of[c] == v.
    std::vector<T> term;
    std::vector<std::uint64_t> term_of;

    Entropy(std::uint64_t periods, std::uint64_t bins, std::size_t capacity)
        : periods(periods), bins(bins), dense(bins <= std::max<std::uint64_t>(kDenseBuckets, 4 * capacity)),
          count(dense ? bins : 0), used(dense ? bins / 64 + 1 : 0), index(dense ? 0 : capacity),
          term(capacity + 1), term_of(capacity + 1, 0) {}

    void start(std::size_t, const T* x) {
        in = x;
        live = false;
    }

    std::uint64_t bucket(T x) const {
        const T qv = (x - mn) / width;
        if (!(qv > T(-1) && qv < T(18446744073709551616.0))) return bins - 1;  // NaN: mx - mn overflowed
        const std::uint64_t b = qv < T(1) ? 0 : std::uint64_t(qv);
        return std::min(b, bins - 1);
    }
    void inc(std::uint64_t b) {
        if (count[b]++ == 0) used[b >> 6] |= std::uint64_t(1) << (b & 63);
    }
    void dec(std::uint64_t b) {
        if (--count[b] == 0) used[b >> 6] &= ~(std::uint64_t(1) << (b & 63));
    }

    void add(std::size_t, T x) {
        if (!live) return;
        if (x < mn || x > mx) live = false;
        else if (mn != mx) inc(bucket(x));
    }
    void remove(std::size_t, T x) {
        if (!live || mn == mx) return;  // a constant window stays constant
        if (x == mn || x == mx) live = false;
        else dec(bucket(x));
    }

    template <class F>
    void for_each_valid(std::size_t pos, F&& f) const {
        const std::size_t first = pos + 1 > periods ? pos + 1 - std::size_t(periods) : 0;
        for (std::size_t k = first; k <= pos; ++k)
            if (in[k] == in[k]) f(in[k]);
    }
    void extremes(std::size_t pos) {
        bool any = false;
        for_each_valid(pos, [&](T x) {
            if (!any) mn = mx = x, any = true;
            mn = x < mn ? x : mn;
            mx = x > mx ? x : mx;
        });
        width = (mx - mn) / T(bins);
    }

    T term_at(std::uint64_t c, std::uint64_t v) {
        if (term_of[c] != v) {
            const T p = T(c) / T(v);
            term[c] = std::log(p) * p;
            term_of[c] = v;
        }
        return term[c];
    }

    T value(std::size_t pos, std::uint64_t v, T) {
        if (v < 2) return T(0);
        if (!dense) return sparse(pos, v);
        if (!live) {
            for (std::size_t w = 0; w < used.size(); ++w)
                for (std::uint64_t u = used[w]; u; u &= u - 1) count[64 * w + std::countr_zero(u)] = 0;
            std::fill(used.begin(), used.end(), 0);
            extremes(pos);
            if (mn != mx) for_each_valid(pos, [&](T x) { inc(bucket(x)); });
            live = true;
        }
        if (mn == mx) return T(0);
        T h = 0;
        for (std::size_t w = 0; w < used.size(); ++w)
            for (std::uint64_t u = used[w]; u; u &= u - 1) h = h - term_at(count[64 * w + std::countr_zero(u)], v);
        return h;
    }

    T sparse(std::size_t pos, std::uint64_t v) {
        extremes(pos);
        if (mn == mx) return T(0);
        std::size_t n = 0;
        for_each_valid(pos, [&](T x) { index[n++] = bucket(x); });
        std::sort(index.begin(), index.begin() + n);
        T h = 0;
        for (std::size_t i = 0; i < n;) {
            std::size_t j = i + 1;
            while (j < n && index[j] == index[i]) ++j;
            h = h - term_at(j - i, v);
            i = j;
        }
        return h;
    }
};

}  // namespace

template <class T, class Isa>
Status ts_entropy(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods,
                  std::uint64_t bins) {
    if (auto e = check_lengths(r, input)) return e;
    if (periods == 0) {
        std::fill(r.begin(), r.end(), kNaN<T>);
        return success;
    }
    const std::uint64_t buckets = bins == 0 ? 10 : bins;
    window::slide(ctx, r, periods, [&](std::size_t capacity) { return Entropy<T>(periods, buckets, capacity); },
                  input);
    return success;
}

template Status ts_entropy<double, isa::Target>(const Context&, std::span<double>, std::span<const double>,
                                                std::uint64_t, std::uint64_t);
template Status ts_entropy<float, isa::Target>(const Context&, std::span<float>, std::span<const float>,
                                               std::uint64_t, std::uint64_t);

}  // namespace algo

#include "algo/entropy.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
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
    // Bucket indexes fit an int32 and bins - 1 is exact in T: the buckets of
    // a whole window then take vector lanes.
    bool narrow;
    const T* in = nullptr;

    bool live = false;  // count holds the window's buckets over [mn, mx], its extremes
    T mn = 0, mx = 0, width = 0;
    std::vector<std::uint32_t> count;  // per bucket (dense)
    std::vector<std::uint64_t> used;   // a bit per non-empty bucket (dense)
    std::vector<T> values;             // the window's valid values
    std::vector<std::uint64_t> index;  // their buckets (sparse)
    std::vector<std::int32_t> narrow_index;
    // ln(p) p for p = c / v: term[c], valid while term_of[c] == v.
    std::vector<T> term;
    std::vector<std::uint64_t> term_of;

    Entropy(std::uint64_t periods, std::uint64_t bins, std::size_t capacity)
        : periods(periods), bins(bins), dense(bins <= std::max<std::uint64_t>(kDenseBuckets, 4 * capacity)),
          narrow(dense && bins - 1 < (std::uint64_t(1) << std::min(31, std::numeric_limits<T>::digits))),
          count(dense ? bins : 0), used(dense ? bins / 64 + 1 : 0), values(capacity + 1),
          index(dense ? 0 : capacity + 1), narrow_index(narrow ? capacity + 1 : 0), term(capacity + 1),
          term_of(capacity + 1, 0) {}

    void start(std::size_t, const T* x) {
        in = x;
        live = false;
    }

    // The integer part of (x - mn) / width, at most bins - 1; a quotient that
    // is NaN (mx - mn overflowed), not above -1 or not below 2^64 also goes
    // into the last bucket.
    std::uint64_t bucket(T x) const {
        const T qv = (x - mn) / width;
        if (!(qv > T(-1) && qv < T(18446744073709551616.0))) return bins - 1;
        const std::uint64_t b = qv < T(1) ? 0 : std::uint64_t(qv);
        return std::min(b, bins - 1);
    }
    // The same where narrow: a quotient in (-1, bins - 1) truncates to its
    // bucket, any other goes into the last.
    void narrow_buckets(std::size_t n) {
        const T top = T(bins - 1);
        for (std::size_t k = 0; k < n; ++k) {
            const T qv = (values[k] - mn) / width;
            narrow_index[k] = std::int32_t(qv > T(-1) && qv < top ? qv : top);
        }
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

    // The window's valid values into `values`, and their extremes; returns
    // their number.
    std::size_t gather(std::size_t pos) {
        const std::size_t first = pos + 1 > periods ? pos + 1 - std::size_t(periods) : 0;
        std::size_t n = 0;
        for (std::size_t k = first; k <= pos; ++k) {
            values[n] = in[k];
            n += in[k] == in[k];
        }
        T lo = values[0], hi = values[0];
        for (std::size_t k = 1; k < n; ++k) {
            lo = values[k] < lo ? values[k] : lo;
            hi = values[k] > hi ? values[k] : hi;
        }
        mn = lo;
        mx = hi;
        width = (mx - mn) / T(bins);
        return n;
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
            const std::size_t n = gather(pos);
            if (mn != mx) {
                if (narrow) {
                    narrow_buckets(n);
                    for (std::size_t k = 0; k < n; ++k) inc(std::uint64_t(narrow_index[k]));
                } else {
                    for (std::size_t k = 0; k < n; ++k) inc(bucket(values[k]));
                }
            }
            live = true;
        }
        if (mn == mx) return T(0);
        T h = 0;
        for (std::size_t w = 0; w < used.size(); ++w)
            for (std::uint64_t u = used[w]; u; u &= u - 1) h = h - term_at(count[64 * w + std::countr_zero(u)], v);
        return h;
    }

    T sparse(std::size_t pos, std::uint64_t v) {
        const std::size_t n = gather(pos);
        if (mn == mx) return T(0);
        for (std::size_t k = 0; k < n; ++k) index[k] = bucket(values[k]);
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

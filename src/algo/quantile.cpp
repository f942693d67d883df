#include "algo/quantile.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "algo/drivers/window.hpp"
#include "algo/order_stats.hpp"

namespace algo {
namespace {

// Windows up to this size keep their values in a sorted array (an insertion
// and a removal move at most that many values); larger ones rank the series
// once.
inline constexpr std::uint64_t kSortedWindow = 96;

// The quantile at q of n sorted values, at(k) giving the k-th: h = (n - 1) q,
// and between the values at floor(h) and the next, (1 - f) lo + f hi with f
// the fraction of h. When f is 0 the value at floor(h) is the quantile
// itself: the interpolation would multiply its neighbour by 0, and an
// infinite neighbour would make that NaN.
template <class T, class At>
T interpolate(std::uint64_t n, T q, At&& at) {
    const T h = T(n - 1) * q;
    const T lo = std::floor(h);
    const T f = h - lo;
    const std::uint64_t i = std::min<std::uint64_t>(std::uint64_t(lo), n - 1);
    if (f == T(0)) return at(i);
    const std::uint64_t j = std::min<std::uint64_t>(i + 1, n - 1);
    return (T(1) - f) * at(i) + f * at(j);
}

template <class T>
struct Quantile {
    static constexpr bool short_windows = true;
    static constexpr std::uint64_t min_count = 1;
};

template <class T>
struct SortedQuantile : Quantile<T> {
    T q;
    order::SortedWindow<T> window;

    SortedQuantile(T q, std::size_t capacity) : q(q), window(capacity) {}
    void reset() { window.reset(); }
    void add(std::size_t, T x) { window.insert(x); }
    void remove(std::size_t, T x) { window.erase(x); }
    T value(std::size_t, std::uint64_t n, T) const {
        return interpolate(n, q, [&](std::uint64_t k) { return window[k]; });
    }
};

// The series ranked once; the window is the set of its values' ranks, and the
// k-th value of the window is the value of its k-th member.
template <class T>
struct RankedQuantile : Quantile<T> {
    T q;
    order::Ranking<T> ranking;
    std::vector<std::uint32_t> slot;  // per position
    std::vector<T> sorted;            // per rank
    order::SlotSet set;

    RankedQuantile(T q, std::size_t len) : q(q), ranking(len), slot(len), sorted(len), set(len) {}

    void start(std::size_t len, const T* x) {
        ranking.rank(x, len);
        for (std::size_t k = 0; k < ranking.m; ++k) {
            const std::uint32_t p = ranking.order[k];
            slot[p] = std::uint32_t(k);
            sorted[k] = x[p];
        }
        set.reset(ranking.m);
    }
    void add(std::size_t pos, T) { set.insert(slot[pos]); }
    void remove(std::size_t pos, T) { set.erase(slot[pos]); }
    T value(std::size_t, std::uint64_t n, T) const {
        return interpolate(n, q, [&](std::uint64_t k) { return sorted[set.select(k)]; });
    }
};

}  // namespace

template <class T, class Isa>
Status ts_quantile(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods, T q) {
    if (auto e = check_lengths(r, input)) return e;
    if (periods == 0 || !(q >= T(0) && q <= T(1))) {  // a level out of range is no error
        std::fill(r.begin(), r.end(), kNaN<T>);
        return success;
    }
    const std::size_t chunk = frame::series_split(ctx, r.size()).chunk;
    if (periods <= kSortedWindow || chunk > std::numeric_limits<std::uint32_t>::max()) {
        window::slide(ctx, r, periods, [&](std::size_t capacity) { return SortedQuantile<T>(q, capacity); }, input);
    } else {
        window::slide(ctx, r, periods, [&](std::size_t) { return RankedQuantile<T>(q, chunk); }, input);
    }
    return success;
}

template Status ts_quantile<double, isa::Target>(const Context&, std::span<double>, std::span<const double>,
                                                 std::uint64_t, double);
template Status ts_quantile<float, isa::Target>(const Context&, std::span<float>, std::span<const float>,
                                                std::uint64_t, float);

}  // namespace algo

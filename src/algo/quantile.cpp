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
inline constexpr std::uint64_t kSortedWindow = 40;

// The quantile at q of n sorted values: h = (n - 1) q, and between the value
// at floor(h) (at(k) gives the k-th) and the next one (next() gives the one
// after the value at() gave), (1 - f) lo + f hi with f the fraction of h.
// When f is 0 the value at floor(h) is the quantile itself: the interpolation
// would multiply its neighbour by 0, and an infinite neighbour would make that
// NaN.
template <class T, class At, class Next>
T interpolate(std::uint64_t n, T q, At&& at, Next&& next) {
    const T h = T(n - 1) * q;
    const T lo = std::floor(h);
    const T f = h - lo;
    const std::uint64_t i = std::min<std::uint64_t>(std::uint64_t(lo), n - 1);
    const T a = at(i);
    if (f == T(0)) return a;
    const T b = i + 1 < n ? next() : a;
    return (T(1) - f) * a + f * b;
}

template <class T>
struct Quantile {
    static constexpr bool short_windows = true;
    static constexpr std::uint64_t min_count = 1;
};

// The sorted window takes the entering value when the leaving one goes (one
// pass over the values between the two), or when the window is read.
template <class T>
struct SortedQuantile : Quantile<T> {
    T q;
    order::SortedWindow<T> window;
    bool pending = false;
    T entering = 0;

    SortedQuantile(T q, std::size_t capacity) : q(q), window(capacity) {}
    void reset() {
        window.reset();
        pending = false;
    }
    void settle() {
        if (pending) window.insert(entering);
        pending = false;
    }
    void add(std::size_t, T x) {
        settle();
        entering = x;
        pending = true;
    }
    void remove(std::size_t, T x) {
        if (pending) window.replace(x, entering);
        else window.erase(x);
        pending = false;
    }
    T value(std::size_t, std::uint64_t n, T) {
        settle();
        std::uint64_t i = 0;
        return interpolate(
            n, q, [&](std::uint64_t k) { return window[i = k]; }, [&] { return window[i + 1]; });
    }
};

// The series ranked once; the window is the set of its values' ranks, and the
// k-th value of the window is the value of its k-th member, which a cursor
// follows.
template <class T>
struct RankedQuantile : Quantile<T> {
    T q;
    order::Ranking<T> ranking;
    std::vector<std::uint32_t> slot;  // per position
    order::BitLevels set;
    order::Cursor cursor;

    RankedQuantile(T q, std::size_t len) : q(q), ranking(len), slot(len), set(len) {}

    void start(std::size_t len, const T* x) {
        ranking.rank(x, len);
        for (std::size_t k = 0; k < ranking.m; ++k) slot[ranking.order[k]] = std::uint32_t(k);
        set.reset(ranking.m);
        cursor = {};
    }
    void add(std::size_t pos, T) {
        set.insert(slot[pos]);
        cursor.inserted(set, slot[pos]);
    }
    void remove(std::size_t pos, T) {
        set.erase(slot[pos]);
        cursor.erased(set, slot[pos]);
    }
    T value(std::size_t, std::uint64_t n, T) {
        const T* sorted = ranking.value.data();
        std::uint64_t s = 0;
        return interpolate(
            n, q, [&](std::uint64_t k) { return sorted[s = cursor.seek(set, k)]; },
            [&] { return sorted[set.next(s)]; });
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

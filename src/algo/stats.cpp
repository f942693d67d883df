#include "algo/stats.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "algo/drivers/window.hpp"
#include "algo/internal.hpp"

namespace algo {
namespace {

// The valid values (or pairs) of the window in position order, in a ring of
// the window's capacity; each value() copies them out, ranks them and
// correlates. Every buffer is made once per task with the capacity
// min(periods, series length).
template <class T, bool Pairs>
struct RankCorr {
    static constexpr bool short_windows = false;
    static constexpr std::uint64_t min_count = 2;

    std::size_t cap, head = 0, size = 0;
    std::vector<T> ring_x, ring_y;  // ring_y: pairs only
    std::vector<T> xs, ys;          // the window in order; ys: the time coordinates for one input
    std::vector<T> rx, ry;
    std::vector<std::uint64_t> idx;

    explicit RankCorr(std::size_t capacity) : cap(std::max<std::size_t>(capacity, 1)) {
        ring_x.resize(cap);
        xs.reserve(cap);
        rx.reserve(cap);
        idx.reserve(2 * cap);
        if constexpr (Pairs) {
            ring_y.resize(cap);
            ys.reserve(cap);
            ry.reserve(cap);
        } else {
            ys.resize(cap);
            for (std::size_t i = 0; i < cap; ++i) ys[i] = T(i);
        }
    }

    void reset() { head = size = 0; }

    void push(T x, T y) {
        const std::size_t at = (head + size) % cap;
        ring_x[at] = x;
        if constexpr (Pairs) ring_y[at] = y;
        ++size;
    }
    void pop() {
        head = head + 1 == cap ? 0 : head + 1;
        --size;
    }

    T correlate(std::uint64_t n) {
        xs.resize(n);
        if constexpr (Pairs) ys.resize(n);
        // The ring in two stretches: head .. end, then from the start.
        const std::size_t first = std::min<std::size_t>(n, cap - head);
        std::copy_n(ring_x.data() + head, first, xs.data());
        std::copy_n(ring_x.data(), n - first, xs.data() + first);
        if constexpr (Pairs) {
            std::copy_n(ring_y.data() + head, first, ys.data());
            std::copy_n(ring_y.data(), n - first, ys.data() + first);
        }
        average_ranks(xs.data(), n, idx, rx);
        if constexpr (Pairs) {
            average_ranks(ys.data(), n, idx, ry);
            return pearson_corr(rx.data(), ry.data(), n);
        } else {
            return pearson_corr(rx.data(), ys.data(), n);
        }
    }
};

template <class T>
struct TimeRank : RankCorr<T, false> {
    using RankCorr<T, false>::RankCorr;
    void add(std::size_t, T x) { this->push(x, x); }
    void remove(std::size_t, T) { this->pop(); }
    T value(std::size_t, std::uint64_t n, T) { return this->correlate(n); }
};

template <class T>
struct PairRank : RankCorr<T, true> {
    using RankCorr<T, true>::RankCorr;
    void add(std::size_t, T x, T y) { this->push(x, y); }
    void remove(std::size_t, T, T) { this->pop(); }
    T value(std::size_t, std::uint64_t n, T, T) { return this->correlate(n); }
};

}  // namespace

template <class T, class Isa>
void rank_corr_time(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    window::slide(ctx, r, periods, [](std::size_t capacity) { return TimeRank<T>(capacity); }, input);
}

template <class T, class Isa>
void rank_corr_pairs(const Context& ctx, std::span<T> r, std::span<const T> x, std::span<const T> y,
                     std::uint64_t periods) {
    window::slide(ctx, r, periods, [](std::size_t capacity) { return PairRank<T>(capacity); }, x, y);
}

template void rank_corr_time<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template void rank_corr_time<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);
template void rank_corr_pairs<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::span<const double>, std::uint64_t);
template void rank_corr_pairs<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::span<const float>, std::uint64_t);

}  // namespace algo

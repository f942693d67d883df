#include "algo/stats.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "algo/drivers/window.hpp"
#include "algo/internal.hpp"

namespace algo {
namespace {

// The valid values (or pairs) of the window in position order, in a ring of
// the window's capacity, each with twice its average rank in the window,
// 2·less + (equal − 1): the 0-based sorted places s .. e of its run of equal
// values add up to that, so T(twice) · 0.5 is the rank average_ranks gives,
// bit for bit. The counts follow the window: a value that joins raises the
// count of every value above it by 2 and of every equal one by 1, a value
// that leaves lowers them alike. So a position costs a few passes over the
// window with plain compares instead of a sort, and value() writes the ranks
// out in position order and correlates them (pearson_corr). Every buffer is
// made once per task with the capacity min(periods, series length).
template <class T, bool Pairs>
struct RankCorr {
    static constexpr bool short_windows = false;
    static constexpr std::uint64_t min_count = 2;

    std::size_t cap, head = 0, size = 0;
    std::vector<T> vx, vy;                // ring values (vy: pairs only)
    std::vector<std::int64_t> tx, ty;     // ring twice-ranks
    std::vector<T> rx, ry;                // ranks in position order; ry: time coordinates for one input

    // One slot more than a window holds: a position joins before the oldest
    // leaves.
    explicit RankCorr(std::size_t capacity) : cap(capacity + 1) {
        vx.resize(cap);
        tx.resize(cap);
        rx.resize(cap);
        ry.resize(cap);
        if constexpr (Pairs) {
            vy.resize(cap);
            ty.resize(cap);
        } else {
            for (std::size_t i = 0; i < cap; ++i) ry[i] = T(i);
        }
    }

    void reset() { head = size = 0; }

    // f(begin, end) over the occupied stretches of the ring, oldest first.
    template <class F>
    void stretches(F&& f) const {
        const std::size_t first = std::min(size, cap - head);
        f(head, head + first);
        if (first < size) f(std::size_t(0), size - first);
    }

    // Counts of a joining value v against the ring's values, updating theirs.
    static std::int64_t join(const T* v, std::int64_t* t, std::size_t b, std::size_t e, T x) {
        std::int64_t twice = 0;
        for (std::size_t i = b; i < e; ++i) {
            const T u = v[i];
            t[i] += 2 * std::int64_t(x < u) + std::int64_t(x == u);
            twice += 2 * std::int64_t(u < x) + std::int64_t(u == x);
        }
        return twice;
    }
    static void leave(const T* v, std::int64_t* t, std::size_t b, std::size_t e, T x) {
        for (std::size_t i = b; i < e; ++i) {
            const T u = v[i];
            t[i] -= 2 * std::int64_t(x < u) + std::int64_t(x == u);
        }
    }

    void push(T x, T y) {
        std::int64_t twice_x = 0, twice_y = 0;
        stretches([&](std::size_t b, std::size_t e) {
            twice_x += join(vx.data(), tx.data(), b, e, x);
            if constexpr (Pairs) twice_y += join(vy.data(), ty.data(), b, e, y);
        });
        const std::size_t at = head + size < cap ? head + size : head + size - cap;
        vx[at] = x;
        tx[at] = twice_x;
        if constexpr (Pairs) {
            vy[at] = y;
            ty[at] = twice_y;
        }
        ++size;
    }
    void pop() {
        const T x = vx[head];
        const T y = Pairs ? vy[head] : T(0);
        head = head + 1 == cap ? 0 : head + 1;
        --size;
        stretches([&](std::size_t b, std::size_t e) {
            leave(vx.data(), tx.data(), b, e, x);
            if constexpr (Pairs) leave(vy.data(), ty.data(), b, e, y);
        });
    }

    T correlate(std::uint64_t n) {
        std::size_t k = 0;
        stretches([&](std::size_t b, std::size_t e) {
            for (std::size_t i = b; i < e; ++i, ++k) {
                rx[k] = T(tx[i]) * T(0.5);
                if constexpr (Pairs) ry[k] = T(ty[i]) * T(0.5);
            }
        });
        return pearson_corr(rx.data(), ry.data(), std::size_t(n));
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

#include "algo/rank.hpp"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <vector>

#include "algo/drivers/window.hpp"
#include "algo/order_stats.hpp"

namespace algo {
namespace {

// Windows up to this size count the values below the current one directly,
// from the input (a NaN is below nothing); larger ones rank the series once.
inline constexpr std::uint64_t kCountedWindow = 160;

template <class T>
struct Rank {
    static constexpr bool short_windows = true;
    static constexpr std::uint64_t min_count = 1;
};

template <class T>
struct CountedRank : Rank<T> {
    using Count = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;  // one per lane
    std::uint64_t periods;
    const T* in = nullptr;

    void start(std::size_t, const T* x) { in = x; }
    void add(std::size_t, T) {}
    void remove(std::size_t, T) {}
    T value(std::size_t pos, std::uint64_t, T x) const {
        const std::size_t first = pos + 1 > periods ? pos + 1 - std::size_t(periods) : 0;
        Count below = 0;
        for (std::size_t k = first; k <= pos; ++k) below += in[k] < x ? 1 : 0;
        return T(std::uint64_t(below) + 1);
    }
};

// The series ranked once; the window is the set of its values' ranks, and the
// values below the current one are the members below the first rank of its
// run of equal values.
template <class T>
struct RankedRank : Rank<T> {
    order::Ranking<T> ranking;
    std::vector<std::uint32_t> slot, first;  // per position
    order::SlotSet set;

    explicit RankedRank(std::size_t len) : ranking(len), slot(len), first(len), set(len) {}

    void start(std::size_t len, const T* x) {
        ranking.rank(x, len);
        std::uint32_t run = 0;
        for (std::size_t k = 0; k < ranking.m; ++k) {
            if (k == 0 || ranking.value[k] != ranking.value[k - 1]) run = std::uint32_t(k);
            const std::uint32_t p = ranking.order[k];
            slot[p] = std::uint32_t(k);
            first[p] = run;
        }
        set.reset(ranking.m);
        pending = false;
    }
    // As in the sorted window, the entering rank waits for the leaving one.
    bool pending = false;
    std::uint32_t entering = 0;
    void settle() {
        if (pending) set.insert(entering);
        pending = false;
    }
    void add(std::size_t pos, T) {
        settle();
        entering = slot[pos];
        pending = true;
    }
    void remove(std::size_t pos, T) {
        if (pending) set.move(slot[pos], entering);
        else set.erase(slot[pos]);
        pending = false;
    }
    T value(std::size_t pos, std::uint64_t, T) {
        settle();
        return T(set.below(first[pos]) + 1);
    }
};

}  // namespace

template <class T, class Isa>
Status ts_rank(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    if (auto e = check_lengths(r, input)) return e;
    if (periods == 0) {
        std::fill(r.begin(), r.end(), kNaN<T>);
        return success;
    }
    if (periods == 1) {  // every valid value is alone in its window
        for (std::size_t i = 0; i < r.size(); ++i) r[i] = input[i] == input[i] ? T(1) : kNaN<T>;
        return success;
    }
    const std::size_t chunk = frame::series_split(ctx, r.size()).chunk;
    if (periods <= kCountedWindow || chunk > std::numeric_limits<std::uint32_t>::max()) {
        window::slide(ctx, r, periods, [&](std::size_t) { return CountedRank<T>{{}, periods}; }, input);
    } else {
        window::slide(ctx, r, periods, [&](std::size_t) { return RankedRank<T>(chunk); }, input);
    }
    return success;
}

template Status ts_rank<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_rank<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);

}  // namespace algo

#include "algo/topk.hpp"

#include <algorithm>
#include <vector>

#include "algo/drivers/window.hpp"
#include "algo/internal.hpp"
#include "algo/pairs.hpp"

namespace algo {
namespace {

// The window's pairs in a ring; at each position their keys are copied out
// and a selection finds the boundary key, the m-th largest (smallest). The
// pairs beyond it and, of those at it, the oldest ones make up the m pairs;
// their values are added in position order, so the result does not depend on
// how the selection left the keys.
template <class T>
struct TopkMean {
    static constexpr bool short_windows = false;
    static constexpr std::uint64_t min_count = 1;

    pairs::Window<T> window;
    std::vector<T> keys;
    std::uint64_t k;
    bool descending;

    TopkMean(std::size_t capacity, std::uint64_t k, bool descending)
        : window(capacity), keys(std::max<std::size_t>(capacity, 1)), k(k), descending(descending) {}

    void reset() { window.reset(); }
    void add(std::size_t, T key, T value) { window.push(key, value); }
    void remove(std::size_t, T, T) { window.pop(); }

    T value(std::size_t, std::uint64_t, T, T) {
        const std::size_t n = window.size();
        T sum = T(0);
        if (k >= n) {
            window.each([&](const pairs::Pair<T>& p) { sum += p.value; });
            return sum / T(n);
        }
        const std::size_t m = std::size_t(k);
        std::size_t i = 0;
        window.each([&](const pairs::Pair<T>& p) { keys[i++] = p.key; });
        const std::size_t at = descending ? n - m : m - 1;
        select_nth(keys.data(), n, at);
        const T bound = keys[at];
        // Keys strictly beyond the boundary are all taken; the rest of the m
        // come from the keys equal to it.
        std::size_t beyond = 0;
        if (descending)
            for (std::size_t j = at + 1; j < n; ++j) beyond += bound < keys[j];
        else
            for (std::size_t j = 0; j < at; ++j) beyond += keys[j] < bound;
        std::size_t equal = m - beyond;
        window.each([&](const pairs::Pair<T>& p) {
            const bool past = descending ? bound < p.key : p.key < bound;
            const bool tie = !past && p.key == bound && equal > 0;
            equal -= tie;
            if (past || tie) sum += p.value;
        });
        return sum / T(m);
    }
};

}  // namespace

template <class T, class Isa>
Status ts_topk_mean(const Context& ctx, std::span<T> r, std::span<const T> sort, std::span<const T> val,
                    std::uint64_t periods, std::uint64_t k, std::uint64_t descending) {
    if (auto e = check_lengths(r, sort, val)) return e;
    if (periods == 0 || k == 0) {
        std::fill(r.begin(), r.end(), kNaN<T>);
        return success;
    }
    window::slide(ctx, r, periods, [&](std::size_t capacity) { return TopkMean<T>(capacity, k, descending != 0); },
                  sort, val);
    return success;
}

template Status ts_topk_mean<double, isa::Target>(const Context&, std::span<double>, std::span<const double>,
                                                  std::span<const double>, std::uint64_t, std::uint64_t,
                                                  std::uint64_t);
template Status ts_topk_mean<float, isa::Target>(const Context&, std::span<float>, std::span<const float>,
                                                 std::span<const float>, std::uint64_t, std::uint64_t,
                                                 std::uint64_t);

}  // namespace algo

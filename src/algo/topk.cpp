#include "algo/topk.hpp"

#include <algorithm>

#include "algo/drivers/window.hpp"
#include "algo/pairs.hpp"

namespace algo {
namespace {

// The window's pairs in key order (older first among equal keys), kept up to
// date as positions enter and leave; the m pairs with the largest (smallest)
// keys are the last (first) m, their values added in that order.
template <class T>
struct TopkMean {
    static constexpr bool short_windows = false;
    static constexpr std::uint64_t min_count = 1;

    pairs::SortedWindow<T> window;
    std::uint64_t k;
    bool descending;

    TopkMean(std::size_t capacity, std::uint64_t k, bool descending) : window(capacity), k(k), descending(descending) {}

    void reset() { window.reset(); }
    void add(std::size_t, T key, T value) { window.insert(key, value); }
    void remove(std::size_t, T key, T) { window.erase(key); }

    T value(std::size_t, std::uint64_t, T, T) {
        const std::size_t n = window.size();
        const std::size_t m = std::size_t(std::min<std::uint64_t>(n, k));
        return pairs::sum_of(window.data() + (descending ? n - m : 0), m) / T(m);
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

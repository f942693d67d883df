/*
 * Slides a window over pairs taken from a and b and keeps them sorted by key. It aggregates the
 * values of the w lowest and the w highest keys and combines the two ends by style. ts_cut checks
 * the arguments, derives w from periods and ratio, and passes a Cut factory to window::slide.
 * window::slide calls reset, add, remove and value as the window moves.
 */
#include "algo/cut.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "algo/drivers/window.hpp"
#include "algo/pairs.hpp"

namespace algo {
namespace {

// The window's pairs in key order (older first among equal keys); the first
// w pairs are the bottom group, the last w the top
// group (the same pairs, or overlapping ones, when the window holds fewer
// than 2w).
template <class T>
struct Cut {
    static constexpr bool short_windows = true;
    static constexpr std::uint64_t min_count = 1;

    pairs::SortedWindow<T> window;
    std::uint64_t width;  // w
    std::uint64_t style;
    std::uint64_t agg;

    Cut(std::size_t capacity, std::uint64_t width, std::uint64_t style, std::uint64_t agg)
        : window(capacity), width(width),
          style(style), agg(agg) {}

    void reset() { window.reset(); }
    void add(std::size_t, T key, T value) { window.insert(key, value); }
    void remove(std::size_t, T key, T) { window.erase(key); }

    T group(const pairs::Pair<T>* v, std::size_t w) const {
        // agg 0 gives the mean, 1 the sum, and any other value the sample stddev, which needs at
        // least two values, so w = 1 gives NaN.
        if (agg == 0) return pairs::sum_of(v, w) / T(w);
        if (agg == 1) return pairs::sum_of(v, w);
        return w == 1 ? kNaN<T> : pairs::sample_stddev(v, w);
    }

    T value(std::size_t, std::uint64_t n, T, T) {
        if (n < width) return kNaN<T>;
        const std::size_t w = std::size_t(width);
        const T bottom = group(window.data(), w);
        // The top group starts at n - w. Example: n = 3 and w = 2 give bottom at 0..1 and top at
        // 1..2, overlapping at index 1.
        const T top = group(window.data() + (n - w), w);
        switch (style) {
            case 0: return top - bottom;
            case 1: return bottom + top;
            // The 1e-9 keeps a bottom of exactly 0 from being a divisor.
            case 2: return top / (bottom + T(1e-9));
            case 3: return top;
            default: return bottom;
        }
    }
};

}  // namespace

template <class T, class Isa>
Status ts_cut(const Context& ctx, std::span<T> r, std::span<const T> a, std::span<const T> b,
              std::uint64_t periods, T ratio, std::uint64_t style, std::uint64_t agg) {
    if (auto e = check_lengths(r, a, b)) return e;
    // periods 0 gives all NaN and success before the other arguments are checked.
    if (periods == 0) {
        std::fill(r.begin(), r.end(), kNaN<T>);
        return success;
    }
    // A NaN ratio fails both comparisons and is rejected.
    if (!(ratio > T(0) && ratio <= T(0.5)))
        return OperatorError::invalid_parameter("ts_cut requires ratio in (0, 0.5], got " +
                                                pairs::number_text(double(ratio)));
    if (style > 4)
        return OperatorError::invalid_parameter(
            "ts_cut style must be 0..=4 (diff/add/ratio/top/bottom), got " + std::to_string(style));
    if (agg > 2)
        return OperatorError::invalid_parameter("ts_cut agg must be 0..=2 (mean/sum/std), got " +
                                                std::to_string(agg));
    const std::uint64_t width = pairs::ratio_count(periods, double(ratio));
    window::slide(ctx, r, periods, [&](std::size_t capacity) { return Cut<T>(capacity, width, style, agg); }, a, b);
    return success;
}

template Status ts_cut<double, isa::Target>(const Context&, std::span<double>, std::span<const double>,
                                            std::span<const double>, std::uint64_t, double, std::uint64_t,
                                            std::uint64_t);
template Status ts_cut<float, isa::Target>(const Context&, std::span<float>, std::span<const float>,
                                           std::span<const float>, std::uint64_t, float, std::uint64_t,
                                           std::uint64_t);

}  // namespace algo

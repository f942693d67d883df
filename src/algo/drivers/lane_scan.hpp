// The scan driver in lanes: a recurrence carried along several series at
// once, lane k of each vector belonging to series k, so that the chain of
// dependent operations of one series hides behind those of the others. Each
// lane runs exactly the operations a scan of its series alone would run, so
// the results do not depend on how series are bundled.
//
// A recurrence R<T, V> (V: T, or lanes of T) is made by make<V>(rows), rows
// being the W series of its lanes, and provides
//   template <bool Leaving, bool Calm> V step(std::size_t j, V x, V y);
// which returns the results at position j from the values x at j and, once
// Leaving, the values y at j - lag (the position that leaves a window of
// `lag` positions; zeros before); Calm: what R::calm(j, m, no_infinity)
// returned for the tile of positions j .. j + m - 1, told whether no lane of
// x is infinite there (only asked where R::sees_infinities; false
// otherwise). Infinities are rare where NaN are not, so a recurrence can
// skip what only an infinity needs in most tiles of real data. Every
// position of r is written by step().
// The rows let a recurrence read back along its series (to recompute a
// window now and then). Lanes are used only for series shorter than
// 2^digits of T, so that counts kept in lanes of T stay exact.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <span>
#include <utility>

#include "algo/drivers/frame.hpp"
#include "algo/drivers/lanes.hpp"
#include "lib/pool.hpp"

namespace algo::lane_scan {
namespace {

// Positions [from, to) of K * W series, tile by tile, each by
// step<Leaving, Calm>.
template <bool Leaving, std::size_t W, std::size_t K, class R, class T>
inline void tiles(std::array<R, K>& rec, const T* const* in, T* const* out, std::size_t lag, std::size_t from,
                  std::size_t to) {
    using V = lanes::Vec<T, W>;
    for (std::size_t j = from; j < to; j += W) {
        const std::size_t m = std::min(W, to - j);
#pragma GCC unroll 4
        for (std::size_t k = 0; k < K; ++k) {
            // No array is zeroed as a whole: that would keep it in memory.
            V x[W], y[W], r[W];
            lanes::load_tile(in + k * W, j, m, x);
            if constexpr (Leaving) lanes::load_tile(in + k * W, j - lag, m, y);
            // A test that the steps ignore would only cost its mispredictions.
            bool calm = false;
            if constexpr (R::sees_infinities) calm = rec[k].calm(j, m, !lanes::rows_hold_infinity<V>(in + k * W, j, m));
            const auto steps = [&]<bool Calm>() {
#pragma GCC unroll 8
                for (std::size_t b = 0; b < W; ++b) {
                    if (b < m) [[likely]]
                        r[b] = rec[k].template step<Leaving, Calm>(j + b, x[b], Leaving ? y[b] : V{});
                    else
                        r[b] = V{};
                }
            };
            if (calm) steps.template operator()<true>();
            else steps.template operator()<false>();
            lanes::store_tile(out + k * W, j, m, r);
        }
    }
}

template <std::size_t W, std::size_t K, class Make, class T>
[[gnu::flatten]] void roll(Make& make, const T* const* in, T* const* out, std::size_t len, std::size_t lag) {
    using V = lanes::Vec<T, W>;
    using R = decltype(make.template operator()<V>(in));
    auto rec = [&]<std::size_t... k>(std::index_sequence<k...>) {
        return std::array<R, K>{make.template operator()<V>(in + k * W)...};
    }(std::make_index_sequence<K>{});
    const std::size_t warm = lag == 0 ? len : std::min(lag, len);
    tiles<false, W>(rec, in, out, lag, 0, warm);
    tiles<true, W>(rec, in, out, lag, warm, len);
}

template <std::size_t W, std::size_t K, class Make, class T>
void advance(Make& make, const frame::SeriesSplit& split, std::span<T> r, std::span<const T> input,
             std::size_t first, std::size_t len, std::size_t lag) {
    const T* in[W * K];
    T* out[W * K];
    for (std::size_t k = 0; k < W * K; ++k) {
        in[k] = input.data() + split.begin(first + k);
        out[k] = r.data() + split.begin(first + k);
    }
    roll<W, K>(make, in, out, len, lag);
}

// The recurrence of make over every series of input, in bundles of 2W
// series (W lanes of the build's vectors); the series left over, and the
// short last chunk, go in single vectors or one at a time. `lag`: how far
// back step() reads (0: not at all).
template <class Make, class T>
void run(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t lag, Make make) {
    const frame::SeriesSplit split = frame::series_split(ctx, r.size());
    const std::size_t chunk = split.chunk, count = split.count();
    constexpr std::size_t W = isa::Target::vector_bytes / sizeof(T);
    // Vectors advanced together: R::vectors where stated (a recurrence whose
    // state would not fit the registers twice), else 2.
    using R = decltype(make.template operator()<lanes::Vec<T, W>>(nullptr));
    constexpr std::size_t K = [] {
        if constexpr (requires { R::vectors; }) return std::size_t(R::vectors);
        else return std::size_t(2);
    }();
    static_assert(K == 1 || K == 2);
    constexpr std::size_t kBundle = K * W;
    const bool lanes = chunk < (std::size_t(1) << std::numeric_limits<T>::digits);
    const std::size_t bundles = (count + kBundle - 1) / kBundle;
    const std::size_t min_batch = std::max<std::size_t>(1, frame::kGrainElements / (chunk * kBundle));
    pool::parallel_for(bundles, min_batch, [&](std::size_t first, std::size_t last) {
        std::size_t i = first * kBundle;
        const std::size_t end = std::min(count, last * kBundle);
        const auto full = [&](std::size_t n) { return i + n <= end && split.length(i + n - 1) == chunk; };
        if (lanes) {
            if constexpr (K == 2)
                for (; full(2 * W); i += 2 * W) advance<W, 2>(make, split, r, input, i, chunk, lag);
            for (; full(W); i += W) advance<W, 1>(make, split, r, input, i, chunk, lag);
        }
        for (; i < end; ++i) advance<1, 1>(make, split, r, input, i, split.length(i), lag);
    });
}

}  // namespace
}  // namespace algo::lane_scan

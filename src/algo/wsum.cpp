#include "algo/wsum.hpp"

#include <algorithm>

#include "algo/drivers/cross.hpp"
#include "algo/drivers/window.hpp"
#include "algo/pairs.hpp"

namespace algo {
namespace {

// The window's pairs in a ring; at each position the smallest weight, then
// the shifted weights' sum and the sums of the values and of their weighted
// products, in position order.
template <class T>
struct WindowWsum {
    static constexpr bool short_windows = true;
    static constexpr std::uint64_t min_count = 1;

    pairs::Window<T> window;

    explicit WindowWsum(std::size_t capacity) : window(capacity) {}

    void reset() { window.reset(); }
    void add(std::size_t, T weight, T value) { window.push(weight, value); }
    void remove(std::size_t, T, T) { window.pop(); }

    T value(std::size_t, std::uint64_t n, T w0, T) {
        T low = w0;  // the current pair is in the window
        window.each([&](const pairs::Pair<T>& p) { low = p.key < low ? p.key : low; });
        T ws = T(0), sv = T(0), swv = T(0);
        window.each([&](const pairs::Pair<T>& p) {
            const T s = p.key - low;
            ws += s;
            sv += p.value;
            swv += s * p.value;
        });
        if (ws <= kEps<T>) return sv / T(n);
        return swv / ws;
    }
};

// Per cross-section of a block: the count, the first smallest weight and the
// sum of the values (one pass), then the shifted weights' sum and the sum of
// their products with the values (a second pass), each in ascending
// instrument order. An invalid pair adds +0, which leaves a sum that starts
// at +0 unchanged.
template <class T>
struct CrossWsum {
    using L = frame::Lanes<T>;
    using V = typename L::V;
    using M = typename L::M;
    using C = typename L::C;
    static constexpr std::size_t block_len = frame::kBlockLen;

    struct Scratch {
        frame::Count<T> n[block_len];
        T low[block_len];
        T sv[block_len];
        T ws[block_len];
        T swv[block_len];
    };
    Scratch scratch(std::size_t, std::size_t) { return Scratch{}; }

    static V at(const T* a, std::size_t k) { return L::template load<V>(a + k); }

    void run(const frame::TimeBlock<T, 2>& b, Scratch& sc) {
        std::fill(sc.n, sc.n + block_len, frame::Count<T>(0));
        std::fill(sc.low, sc.low + block_len, kNaN<T>);
        std::fill(sc.sv, sc.sv + block_len, T(0));
        std::fill(sc.ws, sc.ws + block_len, T(0));
        std::fill(sc.swv, sc.swv + block_len, T(0));
        const V zero{};
        frame::read_rows(b, [&](std::size_t k, const frame::Row<T, 2, 0>& row) {
            const V w = row.x[0], v = row.x[1];
            const V low = at(sc.low, k);
            // Only a strictly smaller weight replaces the first smallest; a
            // NaN low (nothing valid yet) is replaced by any valid weight.
            const M better = row.valid & ((w < low) | (low != low));
            L::store(sc.low + k, L::select(better, w, low));
            L::store(sc.n + k, L::template load<C>(sc.n + k) - (C)row.valid);
            L::store(sc.sv + k, at(sc.sv, k) + L::select(row.valid, v, zero));
        });
        frame::read_rows(b, [&](std::size_t k, const frame::Row<T, 2, 0>& row) {
            const V s = row.x[0] - at(sc.low, k);
            L::store(sc.ws + k, at(sc.ws, k) + L::select(row.valid, s, zero));
            L::store(sc.swv + k, at(sc.swv, k) + L::select(row.valid, s * row.x[1], zero));
        });
        for (std::size_t k = 0; k < b.len; ++k) {
            const T ws = sc.ws[k];
            const T s = sc.n[k] == 0 ? kNaN<T> : ws <= kEps<T> ? sc.sv[k] / T(sc.n[k]) : sc.swv[k] / ws;
            sc.sv[k] = s;
        }
        frame::write_rows(b, [&](std::size_t k, const frame::Row<T, 2, 0>&) { return at(sc.sv, k); });
    }
};

}  // namespace

template <class T, class Isa>
Status ts_wsum(const Context& ctx, std::span<T> r, std::span<const T> weight_src, std::span<const T> value,
               std::uint64_t periods) {
    if (auto e = check_lengths(r, weight_src, value)) return e;
    if (periods == 0) {
        std::fill(r.begin(), r.end(), kNaN<T>);
        return success;
    }
    window::slide(ctx, r, periods, [](std::size_t capacity) { return WindowWsum<T>(capacity); }, weight_src, value);
    return success;
}

template <class T, class Isa>
Status cc_wsum(const Context& ctx, std::span<T> r, std::span<const T> weight_src, std::span<const T> value) {
    CrossWsum<T> policy;
    return frame::run_cross(ctx, policy, r, weight_src, value);
}

template Status ts_wsum<double, isa::Target>(const Context&, std::span<double>, std::span<const double>,
                                             std::span<const double>, std::uint64_t);
template Status ts_wsum<float, isa::Target>(const Context&, std::span<float>, std::span<const float>,
                                            std::span<const float>, std::uint64_t);
template Status cc_wsum<double, isa::Target>(const Context&, std::span<double>, std::span<const double>,
                                             std::span<const double>);
template Status cc_wsum<float, isa::Target>(const Context&, std::span<float>, std::span<const float>,
                                            std::span<const float>);

}  // namespace algo

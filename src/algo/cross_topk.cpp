#include "algo/cross_topk.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "algo/drivers/cross.hpp"
#include "algo/internal.hpp"

namespace algo {
namespace {

using frame::TimeBlock;

// One pass in ascending instrument order keeps, per time index, the incumbent
// pair: the first instrument with both values valid, replaced only by one
// whose `sort` is strictly greater (Largest) or smaller, so ties stay with the
// lowest instrument. Its `val` goes to every position where both are valid.
template <class T, bool Largest>
struct Pick {
    using L = frame::Lanes<T>;
    using V = typename L::V;
    using M = typename L::M;
    static constexpr std::size_t block_len = frame::kBlockLen;
    struct Scratch {
        T key[block_len];  // NaN: no incumbent yet
        T val[block_len];
    };
    Scratch scratch(std::size_t, std::size_t) { return Scratch{}; }

    void run(const TimeBlock<T, 2>& b, Scratch& sc) {
        std::fill(sc.key, sc.key + block_len, kNaN<T>);
        std::fill(sc.val, sc.val + block_len, kNaN<T>);
        frame::read_rows(b, [&](std::size_t k, const frame::Row<T, 2, 0>& row) {
            const V s = row.x[0];
            const V cur = L::template load<V>(sc.key + k);
            const M beats = Largest ? s > cur : s < cur;
            const M take = row.valid & (beats | (cur != cur));
            L::store(sc.key + k, L::select(take, s, cur));
            L::store(sc.val + k, L::select(take, row.x[1], L::template load<V>(sc.val + k)));
        });
        frame::write_rows(b, [&](std::size_t k, const frame::Row<T, 2, 0>&) { return L::template load<V>(sc.val + k); });
    }
};

// The mean `val` of the h members with the most extreme `sort` keys. A
// selection finds the h-th key; then one pass in ascending instrument order
// adds the members beyond it and, of those equal to it, the lowest
// instruments, as many as h needs. The sum therefore has a fixed order and
// the result does not depend on how the selection left the keys.
template <class T>
struct TopkMean {
    static constexpr std::size_t block_len = frame::kBlockLen;
    T ratio;
    bool descending;
    const char* kernel;

    Status check() const {
        if (ratio > T(1) || !(ratio >= T(0)))
            return OperatorError::invalid_parameter(std::string(kernel) + " requires 0 <= ratio <= 1");
        return success;
    }

    struct Scratch {
        frame::MemberTile<T, 2> tile;
        std::vector<T> keys;
    };
    Scratch scratch(std::size_t groups, std::size_t len) {
        return Scratch{frame::MemberTile<T, 2>(groups, len), std::vector<T>(groups)};
    }

    std::size_t count(std::size_t j) const {
        if (ratio == T(0)) return 1;
        const T c = std::ceil(ratio * T(j));
        return std::min(j, std::max<std::size_t>(1, std::size_t(c)));
    }

    T mean(const frame::Member<T, 2>* m, std::size_t j, T* keys) const {
        const std::size_t h = count(j);
        T sum = T(0);
        if (h == j) {
            for (std::size_t i = 0; i < j; ++i) sum += m[i].x[1];
            return sum / T(h);
        }
        for (std::size_t i = 0; i < j; ++i) keys[i] = m[i].x[0];
        const std::size_t at = descending ? j - h : h - 1;
        select_nth(keys, j, at);
        const T edge = keys[at];
        auto beyond = [&](T s) { return descending ? s > edge : s < edge; };
        std::size_t ties = h;  // members equal to the edge that are taken
        for (std::size_t i = 0; i < j; ++i) ties -= beyond(m[i].x[0]);
        for (std::size_t i = 0; i < j; ++i) {
            const T s = m[i].x[0];
            if (beyond(s)) {
                sum += m[i].x[1];
            } else if (s == edge && ties > 0) {
                sum += m[i].x[1];
                --ties;
            }
        }
        return sum / T(h);
    }

    void run(const TimeBlock<T, 2>& b, Scratch& sc) {
        sc.tile.write_each(b, [&](std::size_t, frame::Member<T, 2>* m, std::size_t j, T* out) {
            if (j == 0) return;
            const T v = mean(m, j, sc.keys.data());
            for (std::size_t i = 0; i < j; ++i) out[m[i].g] = v;
        });
    }
};

}  // namespace

template <class T, class Isa>
Status cc_argmax(const Context& ctx, std::span<T> r, std::span<const T> sort, std::span<const T> val) {
    Pick<T, true> policy;
    return frame::run_cross(ctx, policy, r, sort, val);
}

template <class T, class Isa>
Status cc_argmin(const Context& ctx, std::span<T> r, std::span<const T> sort, std::span<const T> val) {
    Pick<T, false> policy;
    return frame::run_cross(ctx, policy, r, sort, val);
}

template <class T, class Isa>
Status cc_topk_mean(const Context& ctx, std::span<T> r, std::span<const T> sort, std::span<const T> val, T ratio,
                    std::uint64_t descending) {
    TopkMean<T> policy{ratio, descending != 0, ctx.kernel};
    return frame::run_cross(ctx, policy, r, sort, val);
}

template Status cc_argmax<double, isa::Target>(const Context&, std::span<double>, std::span<const double>,
                                               std::span<const double>);
template Status cc_argmin<double, isa::Target>(const Context&, std::span<double>, std::span<const double>,
                                               std::span<const double>);
template Status cc_topk_mean<double, isa::Target>(const Context&, std::span<double>, std::span<const double>,
                                                  std::span<const double>, double, std::uint64_t);

template Status cc_argmax<float, isa::Target>(const Context&, std::span<float>, std::span<const float>,
                                              std::span<const float>);
template Status cc_argmin<float, isa::Target>(const Context&, std::span<float>, std::span<const float>,
                                              std::span<const float>);
template Status cc_topk_mean<float, isa::Target>(const Context&, std::span<float>, std::span<const float>,
                                                 std::span<const float>, float, std::uint64_t);

}  // namespace algo

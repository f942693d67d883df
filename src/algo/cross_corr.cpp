#include "algo/cross_corr.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "algo/drivers/cross.hpp"
#include "algo/internal.hpp"

namespace algo {
namespace {

using frame::TimeBlock;

template <class T>
using Lanes = frame::Lanes<T>;
template <class T>
using V = typename Lanes<T>::V;

template <class T>
V<T> lanes_at(const T* a, std::size_t k) {
    return Lanes<T>::template load<V<T>>(a + k);
}

// The count of valid pairs and Σa, Σb, Σa², Σb², Σab of each cross-section of
// a block, plain additions from 0 in ascending instrument order, a lane per
// time index. An invalid pair adds +0 to every sum, which changes none.
template <class T>
struct PairSums {
    using L = Lanes<T>;
    static constexpr std::size_t kMax = frame::kBlockLen + L::width;
    frame::Count<T> n[kMax];
    T sa[kMax], sb[kMax], saa[kMax], sbb[kMax], sab[kMax];

    void accumulate(const TimeBlock<T, 2>& b) {
        using C = typename L::C;
        std::fill(n, n + kMax, frame::Count<T>(0));
        for (T* s : {sa, sb, saa, sbb, sab}) std::fill(s, s + kMax, T(0));
        const V<T> zero{};
        frame::read_rows(b, [&](std::size_t k, const frame::Row<T, 2, 0>& row) {
            const V<T> a = L::select(row.valid, row.x[0], zero);
            const V<T> c = L::select(row.valid, row.x[1], zero);
            L::store(n + k, L::template load<C>(n + k) - (C)row.valid);
            L::store(sa + k, lanes_at(sa, k) + a);
            L::store(sb + k, lanes_at(sb, k) + c);
            L::store(saa + k, lanes_at(saa, k) + a * a);
            L::store(sbb + k, lanes_at(sbb, k) + c * c);
            L::store(sab + k, lanes_at(sab, k) + a * c);
        });
    }
};

// Pearson: the five sums in lanes, then the statistic per time index.
template <class T>
struct Corr {
    static constexpr std::size_t block_len = frame::kBlockLen;
    struct Scratch {
        PairSums<T> sums;
        T s[PairSums<T>::kMax];
    };
    std::vector<Scratch> scratch(std::size_t, std::size_t) { return std::vector<Scratch>(1); }

    void run(const TimeBlock<T, 2>& b, std::vector<Scratch>& scratch) {
        Scratch& sc = scratch[0];
        PairSums<T>& p = sc.sums;
        p.accumulate(b);
        for (std::size_t k = 0; k < b.len; ++k)
            sc.s[k] = p.n[k] < 2 ? kNaN<T> : pearson_from_sums(T(p.n[k]), p.sa[k], p.sb[k], p.saa[k], p.sbb[k], p.sab[k]);
        frame::write_rows(b, [&](std::size_t k, const frame::Row<T, 2, 0>&) { return lanes_at(sc.s, k); });
    }
};

// The 1-based average ranks of n values into ranks, with (value, place)
// pairs as scratch: the ranks of average_ranks plus 1, bit for bit, as a run of
// equal values (==) at sorted places s .. e gets ((s + 1) + (e + 1)) · 0.5
// whatever the order within the run. Sorting the pairs themselves, rather
// than places by their values, keeps the sort's reads contiguous: it is what
// a cross-section of thousands of instruments costs.
template <class T>
void cross_ranks(std::vector<std::pair<T, std::uint32_t>>& pairs, std::size_t n, T* ranks) {
    std::sort(pairs.begin(), pairs.begin() + n, [](const auto& u, const auto& v) { return u.first < v.first; });
    for (std::size_t s = 0; s < n;) {
        std::size_t e = s;
        while (e + 1 < n && pairs[e + 1].first == pairs[s].first) ++e;
        const T rank = T(s + e + 2) * T(0.5);
        for (std::size_t k = s; k <= e; ++k) ranks[pairs[k].second] = rank;
        s = e + 1;
    }
}

// Spearman: each cross-section's valid pairs, each side ranked among itself
// (1-based average ranks), then the Pearson correlation of the ranks.
template <class T>
struct CorrRank {
    static constexpr std::size_t block_len = frame::kBlockLen;
    struct Scratch {
        frame::MemberTile<T, 2> tile;
        std::vector<std::pair<T, std::uint32_t>> pairs;
        std::vector<T> ra, rb;
        std::vector<T> s;
    };
    Scratch scratch(std::size_t groups, std::size_t len) {
        return Scratch{frame::MemberTile<T, 2>(groups, len), std::vector<std::pair<T, std::uint32_t>>(groups),
                       std::vector<T>(groups), std::vector<T>(groups), std::vector<T>(block_len + Lanes<T>::width)};
    }

    void run(const TimeBlock<T, 2>& b, Scratch& sc) {
        sc.tile.for_each(b, [&](std::size_t k, frame::Member<T, 2>* m, std::size_t n) {
            for (std::size_t side = 0; side < 2; ++side) {
                for (std::size_t i = 0; i < n; ++i) sc.pairs[i] = {m[i].x[side], std::uint32_t(i)};
                cross_ranks(sc.pairs, n, (side == 0 ? sc.ra : sc.rb).data());
            }
            sc.s[k] = pearson_corr(sc.ra.data(), sc.rb.data(), n);
        });
        frame::write_rows(b, [&](std::size_t k, const frame::Row<T, 2, 0>&) { return lanes_at(sc.s.data(), k); });
    }
};

}  // namespace

template <class T, class Isa>
Status cc_corr(const Context& ctx, std::span<T> r, std::span<const T> a, std::span<const T> b) {
    Corr<T> policy;
    return frame::run_cross(ctx, policy, r, a, b);
}

template <class T, class Isa>
Status cc_corr_rank(const Context& ctx, std::span<T> r, std::span<const T> a, std::span<const T> b) {
    CorrRank<T> policy;
    return frame::run_cross(ctx, policy, r, a, b);
}

template Status cc_corr<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::span<const double>);
template Status cc_corr<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::span<const float>);
template Status cc_corr_rank<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::span<const double>);
template Status cc_corr_rank<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::span<const float>);

}  // namespace algo

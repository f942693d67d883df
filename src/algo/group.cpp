#include "algo/group.hpp"

#include <cmath>
#include <vector>

#include "algo/cross_sort.hpp"
#include "algo/drivers/cross.hpp"

namespace algo {
namespace {

using frame::TimeBlock;

// The frame of the grouped operators: no context check (groups 0 and 1 act
// as 1, each cross-section a single instrument), and the length error names
// the length of `input`.
inline constexpr frame::CrossRules kGroupedRules{frame::GroupsRule::any, true};

// The members (category and input valid) of each cross-section, sorted
// stably by category, with the result of each group written by
// Stat::group(m, a, s, l, out) for the group at the sorted places s .. l;
// Stat::by_value sorts by value within each category first.
template <class T, class Stat>
struct Grouped {
    static constexpr std::size_t block_len = frame::kBlockLen;
    static constexpr frame::CrossRules rules = kGroupedRules;
    using K = order::Key<T>;
    using Keyed = order::Keyed<K>;
    using Member = frame::Member<T, 2>;  // x[0]: category, x[1]: input
    Stat stat;

    struct Scratch {
        frame::MemberTile<T, 2> tile;
        std::vector<Keyed> keyed, tmp;
    };
    Scratch scratch(std::size_t groups, std::size_t len) {
        return Scratch{frame::MemberTile<T, 2>(groups, len), std::vector<Keyed>(groups), std::vector<Keyed>(groups)};
    }

    void run(const TimeBlock<T, 2>& b, Scratch& sc) {
        sc.tile.write_each(b, [&](std::size_t, const Member* m, std::size_t n, T* out) {
            Keyed* a = sc.keyed.data();
            Keyed* spare = sc.tmp.data();
            if constexpr (Stat::by_value) {
                // By value, then (stably) by category: by category, then value.
                for (std::size_t i = 0; i < n; ++i) a[i] = {order::key_of(m[i].x[1]), std::uint32_t(i)};
                Keyed* sorted = order::stable_sort(a, spare, n);
                spare = sorted == a ? spare : a;
                a = sorted;
                for (std::size_t p = 0; p < n; ++p) a[p].key = order::key_of(m[a[p].i].x[0]);
            } else {
                for (std::size_t i = 0; i < n; ++i) a[i] = {order::key_of(m[i].x[0]), std::uint32_t(i)};
            }
            a = order::stable_sort(a, spare, n);
            order::for_each_run(a, n, [&](std::size_t s, std::size_t l) { stat.group(m, a, s, l, out); });
        });
    }
};

// The average 1-based rank within the group divided by its size; a lone
// member gets 0.5.
template <class T>
struct GroupRank {
    static constexpr bool by_value = true;
    template <class Member, class Keyed>
    void group(const Member* m, const Keyed* a, std::size_t s, std::size_t l, T* out) const {
        const std::size_t k = l - s + 1;
        if (k == 1) {
            out[m[a[s].i].g] = T(0.5);
            return;
        }
        for (std::size_t u = s; u <= l;) {
            const T x = m[a[u].i].x[1];
            std::size_t e = u;
            while (e + 1 <= l && m[a[e + 1].i].x[1] == x) ++e;
            const T v = T((u - s + 1) + (e - s + 1)) * T(0.5) / T(k);
            for (std::size_t p = u; p <= e; ++p) out[m[a[p].i].g] = v;
            u = e + 1;
        }
    }
};

// (x − mean) / sample standard deviation within the group, from plain sums in
// ascending instrument order; a lone member stays NaN. A variance below ε,
// or a negative rounding residue of a constant group, gives 0.
template <class T>
struct GroupZscore {
    static constexpr bool by_value = false;
    template <class Member, class Keyed>
    void group(const Member* m, const Keyed* a, std::size_t s, std::size_t l, T* out) const {
        const std::size_t count = l - s + 1;
        if (count == 1) return;
        T s1 = T(0), s2 = T(0);
        for (std::size_t p = s; p <= l; ++p) {
            const T x = m[a[p].i].x[1];
            s1 += x;
            s2 += x * x;
        }
        const T k = T(count);
        const T v = (s2 - (s1 * s1) / k) / (k - T(1));
        if (std::abs(v) < kEps<T> || v < T(0)) {
            for (std::size_t p = s; p <= l; ++p) out[m[a[p].i].g] = T(0);
            return;
        }
        const T mean = s1 / k;
        const T sd = std::sqrt(v);
        for (std::size_t p = s; p <= l; ++p) out[m[a[p].i].g] = (m[a[p].i].x[1] - mean) / sd;
    }
};

}  // namespace

template <class T, class Isa>
Status cc_group_rank(const Context& ctx, std::span<T> r, std::span<const T> category, std::span<const T> input) {
    Grouped<T, GroupRank<T>> policy{};
    return frame::run_cross(ctx, policy, r, category, input);
}

template <class T, class Isa>
Status cc_group_zscore(const Context& ctx, std::span<T> r, std::span<const T> category, std::span<const T> input) {
    Grouped<T, GroupZscore<T>> policy{};
    return frame::run_cross(ctx, policy, r, category, input);
}

template Status cc_group_rank<double, isa::Target>(const Context&, std::span<double>, std::span<const double>,
                                                   std::span<const double>);
template Status cc_group_zscore<double, isa::Target>(const Context&, std::span<double>, std::span<const double>,
                                                     std::span<const double>);
template Status cc_group_rank<float, isa::Target>(const Context&, std::span<float>, std::span<const float>,
                                                  std::span<const float>);
template Status cc_group_zscore<float, isa::Target>(const Context&, std::span<float>, std::span<const float>,
                                                    std::span<const float>);

}  // namespace algo

#include "algo/neutralize.hpp"

#include <vector>

#include "algo/cross_sort.hpp"
#include "algo/drivers/cross.hpp"

namespace algo {
namespace {

using frame::TimeBlock;

// The members (category and input valid) of each cross-section, sorted
// stably by category; each member's residual x − (its group's sum in
// ascending instrument order) / k; the residuals, listed group by group,
// sorted stably in the NaN-first order and given their average 0-based rank
// divided by n − 1. A NaN residual (only infinities make one) ties with
// nothing.
template <class T>
struct Neutralize {
    static constexpr std::size_t block_len = frame::kBlockLen;
    // The length error names `input`; the layout comes before the context.
    static constexpr frame::CrossRules rules{frame::GroupsRule::after_layout, true};
    using K = order::Key<T>;
    using Keyed = order::Keyed<K>;

    struct Scratch {
        frame::MemberTile<T, 2> tile;  // x[0]: category, x[1]: input
        std::vector<Keyed> keyed, tmp, residuals;
    };
    Scratch scratch(std::size_t groups, std::size_t len) {
        return Scratch{frame::MemberTile<T, 2>(groups, len), std::vector<Keyed>(groups), std::vector<Keyed>(groups),
                       std::vector<Keyed>(groups)};
    }

    void run(const TimeBlock<T, 2>& b, Scratch& sc) {
        sc.tile.write_each(b, [&](std::size_t, const frame::Member<T, 2>* m, std::size_t n, T* out) {
            if (n == 0) return;
            if (n == 1) {
                out[m[0].g] = T(0.5);
                return;
            }
            Keyed* a = sc.keyed.data();
            for (std::size_t i = 0; i < n; ++i) a[i] = {order::key_of(m[i].x[0]), std::uint32_t(i)};
            a = order::stable_sort(a, sc.tmp.data(), n);
            Keyed* res = sc.residuals.data();
            order::for_each_run(a, n, [&](std::size_t s, std::size_t l) {
                T sum = T(0);
                for (std::size_t p = s; p <= l; ++p) sum += m[a[p].i].x[1];
                const T mean = sum / T(l - s + 1);
                for (std::size_t p = s; p <= l; ++p) {
                    const frame::Member<T, 2>& e = m[a[p].i];
                    res[p] = {order::key_of(e.x[1] - mean), e.g};
                }
            });
            res = order::stable_sort(res, a, n);  // the category order is no longer needed
            const T span = T(n - 1);
            for (std::size_t s = 0; s < n;) {
                std::size_t l = s;
                if (res[s].key != 0)  // the key of NaN: a run of its own
                    while (l + 1 < n && res[l + 1].key == res[s].key) ++l;
                const T v = (T((s + 1) + (l + 1)) * T(0.5) - T(1)) / span;
                for (std::size_t p = s; p <= l; ++p) out[res[p].i] = v;
                s = l + 1;
            }
        });
    }
};

}  // namespace

template <class T, class Isa>
Status cc_neutralize(const Context& ctx, std::span<T> r, std::span<const T> category, std::span<const T> input) {
    Neutralize<T> policy;
    return frame::run_cross(ctx, policy, r, category, input);
}

template Status cc_neutralize<double, isa::Target>(const Context&, std::span<double>, std::span<const double>,
                                                   std::span<const double>);
template Status cc_neutralize<float, isa::Target>(const Context&, std::span<float>, std::span<const float>,
                                                  std::span<const float>);

}  // namespace algo

#include "algo/cross_rank.hpp"

#include <cmath>
#include <vector>

#include "algo/cross_sort.hpp"
#include "algo/drivers/cross.hpp"

namespace algo {
namespace {

using frame::TimeBlock;

// Sorts the valid values of each cross-section (NaN positions stay NaN) and
// gives every run of equal values one result: value(s, l, n) for a run at the
// places s .. l among the n valid values, in ascending order.
template <class T, class Value, frame::GroupsRule Groups>
struct RunWalk {
    static constexpr std::size_t block_len = frame::kBlockLen;
    static constexpr frame::CrossRules rules{Groups, false};
    using K = order::Key<T>;
    Value value;

    struct Scratch {
        frame::MemberTile<T> tile;
        std::vector<order::Keyed<K>> keyed, tmp;
    };
    Scratch scratch(std::size_t groups, std::size_t len) {
        return Scratch{frame::MemberTile<T>(groups, len), std::vector<order::Keyed<K>>(groups),
                       std::vector<order::Keyed<K>>(groups)};
    }

    void run(const TimeBlock<T>& b, Scratch& sc) {
        sc.tile.write_each(b, [&](std::size_t, const frame::Member<T, 1>* m, std::size_t n, T* out) {
            order::Keyed<K>* a = sc.keyed.data();
            for (std::size_t i = 0; i < n; ++i) a[i] = {order::key_of(m[i].x[0]), m[i].g};
            a = order::stable_sort(a, sc.tmp.data(), n);
            order::for_each_run(a, n, [&](std::size_t s, std::size_t l) {
                const T v = value(s, l, n);
                for (std::size_t p = s; p <= l; ++p) out[a[p].i] = v;
            });
        });
    }
};

// The average 1-based rank of the run, divided by n.
template <class T>
struct PercentRank {
    T operator()(std::size_t s, std::size_t l, std::size_t n) const {
        return T((s + 1) + (l + 1)) * T(0.5) / T(n);
    }
};

// The bucket of the run's average 0-based rank a among B buckets:
// ⌊a·B / n⌋, at most B − 1.
template <class T>
struct Bucket {
    T bins;
    T operator()(std::size_t s, std::size_t l, std::size_t n) const {
        const T a = T((s + 1) + (l + 1)) * T(0.5) - T(1);
        T k = std::floor(a * bins / T(n));
        if (bins <= k) k = bins - T(1);
        return k;
    }
};

template <class T>
struct Bins : RunWalk<T, Bucket<T>, frame::GroupsRule::any> {
    using Base = RunWalk<T, Bucket<T>, frame::GroupsRule::any>;
    bool none;  // no buckets: 0 at every valid position

    void run(const TimeBlock<T>& b, typename Base::Scratch& sc) {
        using V = typename frame::Lanes<T>::V;
        if (none) frame::write_block(b, [](std::size_t, V) { return V{}; });
        else Base::run(b, sc);
    }
};

}  // namespace

template <class T, class Isa>
Status cc_rank(const Context& ctx, std::span<T> r, std::span<const T> input) {
    RunWalk<T, PercentRank<T>, frame::GroupsRule::required> policy{};
    return frame::run_cross(ctx, policy, r, input);
}

template <class T, class Isa>
Status cc_bins(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t bins) {
    Bins<T> policy{{Bucket<T>{T(bins)}}, bins == 0};
    return frame::run_cross(ctx, policy, r, input);
}

template Status cc_rank<double, isa::Target>(const Context&, std::span<double>, std::span<const double>);
template Status cc_rank<float, isa::Target>(const Context&, std::span<float>, std::span<const float>);
template Status cc_bins<double, isa::Target>(const Context&, std::span<double>, std::span<const double>,
                                             std::uint64_t);
template Status cc_bins<float, isa::Target>(const Context&, std::span<float>, std::span<const float>,
                                            std::uint64_t);

}  // namespace algo

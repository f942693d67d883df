/*
 * Computes each time index's cross-sectional z-score block by block. The accumulate pass fills
 * per-index counts and power sums, the mean and sample standard deviation are then formed once per
 * index, and a writing pass maps each value x to (x - mean) / sd. Indices with at most one valid
 * value give NaN, and indices whose variance counts as zero give 0.
 */
#include "algo/zscore.hpp"

#include <cmath>
#include <type_traits>

#include "algo/drivers/cross.hpp"
#include "algo/moments.hpp"

namespace algo {
namespace {

// One accumulating pass and one writing pass over each block; nothing is
// allocated.
template <class T>
struct Zscore {
    using Sums = frame::PowerSums<T, 2>;
    using L = frame::Lanes<T>;
    using V = typename L::V;
    using M = typename L::M;
    static constexpr std::size_t block_len = Sums::kMax;

    struct Scratch {
        Sums sums;
        T mean[block_len];
        T sd[block_len];
        std::make_signed_t<frame::Count<T>> zero[block_len];  // all ones: 0 at every valid position
    };
    Scratch scratch(std::size_t, std::size_t) { return Scratch{}; }

    void run(const frame::TimeBlock<T>& b, Scratch& sc) {
        sc.sums.accumulate(b);
        for (std::size_t k = 0; k < b.len; ++k) {
            // Cleared first, so the mask stays 0 unless this index's variance counts as zero; an
            // index with n <= 1 then divides by its NaN sd.
            sc.zero[k] = 0;
            if (sc.sums.n[k] <= 1) {  // NaN everywhere
                sc.mean[k] = kNaN<T>;
                sc.sd[k] = kNaN<T>;
                continue;
            }
            // moments::zscore, its per-cross-section part formed once.
            const T n = T(sc.sums.n[k]);
            const T s1 = sc.sums.s[0][k];
            const T v = moments::sample_variance(n, s1, sc.sums.s[1][k]);
            // -1 sets every bit, so the mask loaded in the write pass selects 0 instead of
            // dividing by an sd at or near zero.
            if (moments::zscore_is_zero(v)) sc.zero[k] = -1;
            sc.mean[k] = s1 / n;
            sc.sd[k] = std::sqrt(v);
        }
        // Example: values 1, 2, 3 give mean 2 and sample variance 1, so 3 maps to (3 - 2) / 1 = 1.
        frame::write_block(b, [&](std::size_t k, V x) {
            const V z = (x - L::template load<V>(sc.mean + k)) / L::template load<V>(sc.sd + k);
            return L::select(L::template load<M>(sc.zero + k), V{}, z);
        });
    }
};

}  // namespace

template <class T, class Isa>
Status cc_zscore(const Context& ctx, std::span<T> r, std::span<const T> input) {
    Zscore<T> policy;
    return frame::run_cross(ctx, policy, r, input);
}

template Status cc_zscore<double, isa::Target>(const Context&, std::span<double>, std::span<const double>);
template Status cc_zscore<float, isa::Target>(const Context&, std::span<float>, std::span<const float>);

}  // namespace algo

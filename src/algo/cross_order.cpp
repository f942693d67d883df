#include "algo/cross_order.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "algo/cross_sort.hpp"
#include "algo/drivers/cross.hpp"

namespace algo {
namespace {

using frame::TimeBlock;

// The integer shift k as a direction and a distance: the place p takes its
// value from the place p − k, that is p − by (back) or p + by. A distance
// never overflows: k = −2^63 is 2^63 places forward.
struct Shift {
    bool back = true;
    std::uint64_t by = 0;
};

// `shift` rounded to the nearest integer, halves away from zero, in the
// element type. A NaN shift acts as 0. One that rounds outside
// [−2^63, 2^63) is farther than any cross-section is long: every place loses
// its source.
template <class T>
Shift shift_of(T shift) {
    const T k = std::round(shift);
    constexpr T limit = T(9223372036854775808.0);  // 2^63, exact in both types
    if (k != k) return {};
    if (k >= limit) return {true, std::numeric_limits<std::uint64_t>::max()};
    if (k < -limit) return {false, std::numeric_limits<std::uint64_t>::max()};
    const std::int64_t i = std::int64_t(k);
    if (i >= 0) return {true, std::uint64_t(i)};
    return {false, std::uint64_t(0) - std::uint64_t(i)};
}

// The members (both inputs valid) of each cross-section, sorted stably by
// `order`; place p receives the `val` of place p − k.
template <class T>
struct Lag {
    static constexpr std::size_t block_len = frame::kBlockLen;
    using K = order::Key<T>;
    Shift shift;

    struct Scratch {
        frame::MemberTile<T, 2> tile;
        std::vector<order::Keyed<K>> keyed, tmp;
    };
    Scratch scratch(std::size_t groups, std::size_t len) {
        return Scratch{frame::MemberTile<T, 2>(groups, len), std::vector<order::Keyed<K>>(groups),
                       std::vector<order::Keyed<K>>(groups)};
    }

    void run(const TimeBlock<T, 2>& b, Scratch& sc) {
        sc.tile.write_each(b, [&](std::size_t, const frame::Member<T, 2>* m, std::size_t n, T* out) {
            if (shift.by == 0) {  // every member keeps its own value: no order needed
                for (std::size_t i = 0; i < n; ++i) out[m[i].g] = m[i].x[0];
                return;
            }
            if (shift.by >= n) return;  // no place has a source
            order::Keyed<K>* a = sc.keyed.data();
            for (std::size_t i = 0; i < n; ++i) a[i] = {order::key_of(m[i].x[1]), std::uint32_t(i)};
            a = order::stable_sort(a, sc.tmp.data(), n);
            const std::size_t by = shift.by;
            if (shift.back)
                for (std::size_t p = by; p < n; ++p) out[m[a[p].i].g] = m[a[p - by].i].x[0];
            else
                for (std::size_t p = 0; p + by < n; ++p) out[m[a[p].i].g] = m[a[p + by].i].x[0];
        });
    }
};

}  // namespace

template <class T, class Isa>
Status cc_lag(const Context& ctx, std::span<T> r, std::span<const T> val, std::span<const T> order, T shift) {
    Lag<T> policy{shift_of(shift)};
    return frame::run_cross(ctx, policy, r, val, order);
}

template Status cc_lag<double, isa::Target>(const Context&, std::span<double>, std::span<const double>,
                                            std::span<const double>, double);
template Status cc_lag<float, isa::Target>(const Context&, std::span<float>, std::span<const float>,
                                           std::span<const float>, float);

}  // namespace algo

// The frame of the cross-sectional operators and the block-wise passes their
// tasks are built from.
//
// A cross-section (one time index, all instruments) is strided by T elements.
// Visiting one cross-section at a time would load a whole cache line per
// value, so a task takes a block of consecutive time indexes and walks the
// instruments in the outer loop, the block's time indexes in the inner one:
// every line it loads is used fully. Each cross-section still sees its values
// in ascending instrument order, so results equal those of a one-at-a-time
// walk bit for bit.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "algo/frame.hpp"

namespace algo::frame {

// Consecutive time indexes [t0, t0 + len) of a cross-sectional call: the
// value of instrument g at time index t0 + k is in[g * stride + k], and its
// result goes to out[g * stride + k].
template <class T>
struct TimeBlock {
    const T* in;
    T* out;
    std::size_t groups;
    std::size_t stride;
    std::size_t len;
};

// Runs a one-input cross-sectional kernel: the length check, the context and
// layout checks (naming `kernel`), the policy's own parameter check, and then
// the policy over blocks of at most Policy::block_len time indexes on the
// worker pool.
//
// A policy provides
//   static constexpr std::size_t block_len;
//   Scratch scratch(std::size_t groups, std::size_t len);  // once per task
//   void run(const TimeBlock<T>&, Scratch&);  // writes every position of the block
// and may provide
//   Status check();   // its parameter check, after the frame's
//   bool defined();   // false: every position of r is NaN, no task runs
template <class T, class Policy>
Status run_cross(const Context& ctx, const char* kernel, std::span<T> r, std::span<const T> input,
                 Policy& policy) {
    if (auto e = check_lengths(r, input)) return e;
    CrossSplit s;
    if (auto e = cross_check(ctx, kernel, r.size(), s)) return e;
    if constexpr (requires { policy.check(); })
        if (auto e = policy.check()) return e;
    if constexpr (requires { policy.defined(); })
        if (!policy.defined()) {
            std::fill(r.begin(), r.end(), kNaN<T>);
            return success;
        }
    constexpr std::size_t block = Policy::block_len;
    for_each_time_block(s, [&](std::size_t begin, std::size_t end) {
        // Equal blocks rather than full ones and a short tail.
        const std::size_t parts = (end - begin + block - 1) / block;
        const std::size_t step = (end - begin + parts - 1) / parts;
        auto scratch = policy.scratch(s.groups, step);
        for (std::size_t t = begin; t < end; t += step)
            policy.run(TimeBlock<T>{input.data() + t, r.data() + t, s.groups, s.T, std::min(step, end - t)},
                       scratch);
    });
    return success;
}

// The writing pass: NaN where the input is NaN, value(k, x) at a valid x of
// time index t0 + k.
template <class T, class F>
void write_block(const TimeBlock<T>& b, F&& value) {
    for (std::size_t g = 0; g < b.groups; ++g) {
        const T* x = b.in + g * b.stride;
        T* out = b.out + g * b.stride;
        for (std::size_t k = 0; k < b.len; ++k) {
            const T v = x[k];
            out[k] = v == v ? value(k, v) : kNaN<T>;
        }
    }
}

// Counters as wide as the element, so the counting shares the vector lanes
// of the sums.
template <class T>
using Count = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;

// Count and power sums S1 = Σ x, S2 = Σ x·x, S3 = Σ x·(x·x),
// S4 = Σ (x·x)·(x·x) of the valid values of each cross-section of a block,
// plain additions from 0 in ascending instrument order.
//
// A NaN adds +0 to every sum instead of being skipped; that changes nothing,
// since a plain sum that starts at +0 is never −0 and s + (+0) = s otherwise.
template <class T, int Degree>
struct PowerSums {
    static constexpr std::size_t kMax = 256;
    Count<T> n[kMax];
    T s[Degree][kMax];

    void accumulate(const TimeBlock<T>& b) {
        const std::size_t len = b.len;
        std::fill(n, n + len, Count<T>(0));
        for (int d = 0; d < Degree; ++d) std::fill(s[d], s[d] + len, T(0));
        for (std::size_t g = 0; g < b.groups; ++g) {
            const T* x = b.in + g * b.stride;
            for (std::size_t k = 0; k < len; ++k) {
                const T v = x[k];
                const bool ok = v == v;
                const T a = ok ? v : T(0);
                n[k] += ok;
                s[0][k] += a;
                if constexpr (Degree >= 2) {
                    const T a2 = a * a;
                    s[1][k] += a2;
                    if constexpr (Degree >= 3) s[2][k] += a * a2;
                    if constexpr (Degree >= 4) s[3][k] += a2 * a2;
                }
            }
        }
    }
};

// The valid values of each cross-section of a block, in ascending instrument
// order, one contiguous list per time index; owned by one task.
template <class T>
class ValidTile {
public:
    ValidTile(std::size_t groups, std::size_t len) : groups_(groups), values_(groups * len), count_(len) {}

    void gather(const TimeBlock<T>& b) {
        std::fill(count_.begin(), count_.begin() + b.len, std::size_t(0));
        for (std::size_t g = 0; g < b.groups; ++g) {
            const T* x = b.in + g * b.stride;
            for (std::size_t k = 0; k < b.len; ++k) {
                // Store unconditionally and keep it only when valid.
                const T v = x[k];
                values_[k * groups_ + count_[k]] = v;
                count_[k] += v == v;
            }
        }
    }

    T* list(std::size_t k) { return values_.data() + k * groups_; }
    std::size_t count(std::size_t k) const { return count_[k]; }

private:
    std::size_t groups_;
    std::vector<T> values_;
    std::vector<std::size_t> count_;
};

}  // namespace algo::frame

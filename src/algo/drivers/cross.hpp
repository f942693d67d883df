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
//
// A call has any number of float inputs and bool inputs; an instrument takes
// part at a time index when all its float inputs are valid there. The passes:
// read_rows and write_rows visit instrument rows in vector lanes of time
// indexes, with every input and the instrument's index at hand; a
// MemberTile copies each cross-section's valid instruments, with their
// values and indexes, into a list to sort, group or pick from, and writes
// results back by instrument. The one-input statistics have passes of their
// own: PowerSums (counts and power sums in lanes), ValidTile (the bare valid
// values, for selections) and write_block (write_rows on one input).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

#include "algo/drivers/frame.hpp"
#include "algo/drivers/lanes.hpp"

namespace algo::frame {

// Consecutive time indexes [t0, t0 + len) of a cross-sectional call with F
// float inputs and B bool inputs, each kind in call order: the value of float
// input i of instrument g at time index t0 + k is in[i][g * stride + k], that
// of bool input j is flag[j][g * stride + k] (non-zero is true), and the
// result goes to out[g * stride + k].
template <class T, std::size_t F = 1, std::size_t B = 0>
struct TimeBlock {
    std::array<const T*, F> in;
    std::array<const std::uint8_t*, B> flag;
    T* out;
    std::size_t groups;
    std::size_t stride;
    std::size_t len;
};

// How a kernel's frame departs from the common one (a policy may declare
// `static constexpr CrossRules rules`):
//   groups: required (the common frame: groups >= 2, then the layout), any
//   (no context check, groups 0 and 1 act as 1) or after_layout (the layout
//   with groups 0 and 1 acting as 1, then groups >= 2);
//   length_of_last: the length error names the last input's length instead of
//   the first's.
enum class GroupsRule { required, any, after_layout };

struct CrossRules {
    GroupsRule groups = GroupsRule::required;
    bool length_of_last = false;
};

template <class Policy>
constexpr CrossRules rules_of() {
    if constexpr (requires { Policy::rules; }) return Policy::rules;
    else return CrossRules{};
}

// The checks after the length check, by the rule: the context and the layout.
inline Status cross_split(const Context& ctx, std::size_t n, GroupsRule rule, CrossSplit& out) {
    if (rule == GroupsRule::required) return cross_check(ctx, n, out);
    const std::size_t g = std::max<std::size_t>(ctx.groups, 1);
    const std::size_t times = n < g ? 1 : n / g;
    if (g * times != n) return OperatorError::length_mismatch(n, g * times);
    if (rule == GroupsRule::after_layout) return cross_check(ctx, n, out);
    out = CrossSplit{g, times};
    return success;
}

// Runs a cross-sectional kernel: the length check (every input must match r;
// the error names the first input's length), the context and layout checks
// (naming the kernel, ctx.kernel), the policy's own parameter check, and then the policy
// over blocks of at most Policy::block_len time indexes on the worker pool.
//
// The inputs are float arrays (std::span<const T>) and bool arrays
// (std::span<const std::uint8_t>, as NumPy bool arrays reach kernels), at
// least one float, in any order; the policy sees them as a
// TimeBlock<T, F, B>, floats and bools each in the order given here. An
// instrument is valid at a time index when every float input is valid there.
//
// A policy provides
//   static constexpr std::size_t block_len;
//   Scratch scratch(std::size_t groups, std::size_t len);  // once per task
//   void run(const TimeBlock<T, F, B>&, Scratch&);  // writes every position of the block
// and may provide
//   static constexpr CrossRules rules;  // a frame of its own (above)
//   Status check();   // its parameter check, after the frame's
//   bool defined();   // false: every position of r is NaN, no task runs
template <class T, class Policy, class... In>
Status run_cross(const Context& ctx, Policy& policy, std::span<T> r,
                 std::span<const In>... inputs) {
    static_assert(((std::is_same_v<In, T> || std::is_same_v<In, std::uint8_t>) && ...),
                  "inputs are arrays of the result's element type or bool arrays");
    constexpr std::size_t F = (std::size_t(std::is_same_v<In, T>) + ... + 0);
    constexpr std::size_t B = sizeof...(In) - F;
    static_assert(F >= 1, "validity is that of the float inputs");
    constexpr CrossRules rules = rules_of<Policy>();
    if constexpr (rules.length_of_last) {
        const std::array<std::size_t, sizeof...(In)> sizes{inputs.size()...};
        for (std::size_t n : sizes)
            if (n != r.size()) return OperatorError::length_mismatch(r.size(), sizes.back());
    } else if (auto e = check_lengths(r, inputs...)) {
        return e;
    }
    CrossSplit s;
    if (auto e = cross_split(ctx, r.size(), rules.groups, s)) return e;
    if constexpr (requires { policy.check(); })
        if (auto e = policy.check()) return e;
    if constexpr (requires { policy.defined(); })
        if (!policy.defined()) {
            std::fill(r.begin(), r.end(), kNaN<T>);
            return success;
        }
    std::array<const T*, F> in{};
    std::array<const std::uint8_t*, B> flag{};
    {
        std::size_t i = 0, j = 0;
        (
            [&] {
                if constexpr (std::is_same_v<In, T>) in[i++] = inputs.data();
                else flag[j++] = inputs.data();
            }(),
            ...);
    }
    constexpr std::size_t block = Policy::block_len;
    for_each_time_block(s, [&](std::size_t begin, std::size_t end) {
        // Equal blocks rather than full ones and a short tail.
        const std::size_t parts = (end - begin + block - 1) / block;
        const std::size_t step = (end - begin + parts - 1) / parts;
        auto scratch = policy.scratch(s.groups, step);
        for (std::size_t t = begin; t < end; t += step) {
            TimeBlock<T, F, B> b{in, flag, r.data() + t, s.groups, s.times, std::min(step, end - t)};
            for (auto& p : b.in) p += t;
            for (auto& p : b.flag) p += t;
            policy.run(b, scratch);
        }
    });
    return success;
}

// Time indexes per block, at most: a row of a block is up to a page of
// float64, long enough for the hardware to stream it, while the block's
// per-time-index sums stay in the core's first-level cache. (The pool's
// share-out may make blocks shorter.)
inline constexpr std::size_t kBlockLen = 512;
// Time indexes per tile of value lists (ValidTile, MemberTile): 16 lists of a
// few thousand values stay in the core's own cache while they are selected
// from.
inline constexpr std::size_t kTileLen = 16;
// Rows (instruments) ahead whose part of the block is requested early. Each
// row part starts a new stream T elements past the last one, which the
// hardware does not foresee.
inline constexpr std::size_t kPrefetchRows = 4;

// Requests the cache lines of len values at p, for reading or (Write) for
// writing.
//
// Always inlined, as is prefetch_ahead: a function that only prefetches
// looks free of effects to GCC's interprocedural analysis, which then deletes
// the calls to it that are left.
template <bool Write = false, class T>
[[gnu::always_inline]] inline void prefetch_span(const T* p, std::size_t len) {
    for (std::size_t k = 0; k < len; k += 64 / sizeof(T)) __builtin_prefetch(p + k, Write ? 1 : 0);
}

template <class T>
using Count = lanes::Count<T>;

// One vector of neighbouring time indexes, as wide as the build's vectors
// (lanes.hpp): 2 or 4 float64, 4 or 8 float32 lanes. Each lane does the
// arithmetic of its own time index, in the order a scalar loop would, so the
// lanes change speed, never results.
template <class T>
struct Lanes {
    static constexpr std::size_t bytes = isa::Target::vector_bytes;
    static constexpr std::size_t width = bytes / sizeof(T);
    using V = lanes::Vec<T, width>;
    // A lane mask: all ones (true) or all zeros, as comparisons give it.
    typedef std::make_signed_t<Count<T>> M __attribute__((vector_size(bytes)));
    typedef Count<T> C __attribute__((vector_size(bytes)));

    // The first m lanes (all of them by default); missing lanes read as 0.
    template <class X, class P>
    static X load(const P* p, std::size_t m = width) {
        X v{};
        std::memcpy(&v, p, m * sizeof(P));
        return v;
    }
    template <class X, class P>
    static void store(P* p, const X& v, std::size_t m = width) {
        std::memcpy(p, &v, m * sizeof(P));
    }
    static V splat(T x) { return V{} + x; }
    static M valid(V v) { return v == v; }
    // The first m bytes of a bool array as a mask (non-zero is true); missing
    // lanes are false.
    static M from_bools(const std::uint8_t* p, std::size_t m = width) {
        M f{};
        for (std::size_t i = 0; i < m; ++i) f[i] = p[i] ? -1 : 0;
        return f;
    }
    // a where the mask is set, b elsewhere.
    static V select(M mask, V a, V b) { return (V)(((M)a & mask) | ((M)b & ~mask)); }
};

// Runs body(k, m) over [0, len) in steps of whole vectors (m = width) and one
// last partial step; with a constant m the loads become single moves.
template <class T, class Body>
inline void for_each_lanes(std::size_t len, Body&& body) {
    constexpr std::size_t w = Lanes<T>::width;
    std::size_t k = 0;
    for (; k + w <= len; k += w) body(k, w);
    if (k < len) body(k, len - k);
}

// Requests, kPrefetchRows instruments ahead of g, the block's part of every
// input and (Out) of r.
template <bool Out, class T, std::size_t F, std::size_t B>
[[gnu::always_inline]] inline void prefetch_ahead(const TimeBlock<T, F, B>& b, std::size_t g) {
    if (g + kPrefetchRows >= b.groups) return;
    const std::size_t at = (g + kPrefetchRows) * b.stride;
    for (const T* p : b.in) prefetch_span(p + at, b.len);
    for (const std::uint8_t* p : b.flag) prefetch_span(p + at, b.len);
    if constexpr (Out) prefetch_span<true>(b.out + at, b.len);
}

// The lanes of one instrument g at time indexes t0 + k .. of a block: its
// float inputs, its bool inputs as masks, and the mask of the lanes where
// every float input is valid.
template <class T, std::size_t F, std::size_t B>
struct Row {
    using L = Lanes<T>;
    std::size_t g;
    std::array<typename L::V, F> x;
    std::array<typename L::M, B> flag;
    typename L::M valid;
};

// The first m lanes of instrument g at t0 + k; missing lanes read as valid 0
// and false.
template <class T, std::size_t F, std::size_t B>
inline Row<T, F, B> load_row(const TimeBlock<T, F, B>& b, std::size_t g, std::size_t k, std::size_t m) {
    using L = Lanes<T>;
    Row<T, F, B> row;
    row.g = g;
    const std::size_t at = g * b.stride + k;
    for (std::size_t i = 0; i < F; ++i) row.x[i] = L::template load<typename L::V>(b.in[i] + at, m);
    row.valid = L::valid(row.x[0]);
    for (std::size_t i = 1; i < F; ++i) row.valid &= L::valid(row.x[i]);
    for (std::size_t j = 0; j < B; ++j) row.flag[j] = L::from_bools(b.flag[j] + at, m);
    return row;
}

// The reading pass: f(k, row) for every instrument in ascending order and,
// within it, every vector of the block's time indexes; so a sum over each
// cross-section that f keeps per time index adds in ascending instrument
// order. Scratch arrays that f updates need room for a whole vector past len.
template <class T, std::size_t F, std::size_t B, class Fn>
void read_rows(const TimeBlock<T, F, B>& b, Fn&& f) {
    for (std::size_t g = 0; g < b.groups; ++g) {
        prefetch_ahead<false>(b, g);
        for_each_lanes<T>(b.len, [&](std::size_t k, std::size_t m) { f(k, load_row(b, g, k, m)); });
    }
}

// The writing pass: value(k, row) (a Lanes<T>::V) at the lanes where every
// float input is valid, NaN elsewhere. value sees the instrument row.g and
// every input. Scratch arrays it reads need room for a whole vector past len.
template <class T, std::size_t F, std::size_t B, class Fn>
void write_rows(const TimeBlock<T, F, B>& b, Fn&& value) {
    using L = Lanes<T>;
    const typename L::V nan = L::splat(kNaN<T>);
    for (std::size_t g = 0; g < b.groups; ++g) {
        prefetch_ahead<true>(b, g);
        T* out = b.out + g * b.stride;
        for_each_lanes<T>(b.len, [&](std::size_t k, std::size_t m) {
            const Row<T, F, B> row = load_row(b, g, k, m);
            L::store(out + k, L::select(row.valid, value(k, row), nan), m);
        });
    }
}

// The writing pass of one input: NaN where the input is NaN, value(k, x) at
// valid lanes, where x holds the inputs of time indexes t0 + k .. (a
// Lanes<T>::V).
template <class T, class Fn>
void write_block(const TimeBlock<T>& b, Fn&& value) {
    write_rows(b, [&](std::size_t k, const Row<T, 1, 0>& row) { return value(k, row.x[0]); });
}

// Count and power sums S1 = Σ x, S2 = Σ x·x, S3 = Σ x·(x·x),
// S4 = Σ (x·x)·(x·x) of the valid values of each cross-section of a block,
// plain additions from 0 in ascending instrument order.
//
// A NaN adds +0 to every sum instead of being skipped; that changes nothing,
// since a plain sum that starts at +0 is never −0 and s + (+0) = s otherwise.
template <class T, int Degree>
struct PowerSums {
    using L = Lanes<T>;
    static constexpr std::size_t kMax = kBlockLen;
    Count<T> n[kMax];
    T s[Degree][kMax];

    void accumulate(const TimeBlock<T>& b) {
        using V = typename L::V;
        using M = typename L::M;
        using C = typename L::C;
        std::fill(n, n + kMax, Count<T>(0));
        for (int d = 0; d < Degree; ++d) std::fill(s[d], s[d] + kMax, T(0));
        for (std::size_t g = 0; g < b.groups; ++g) {
            const T* x = b.in[0] + g * b.stride;
            prefetch_ahead<false>(b, g);
            for_each_lanes<T>(b.len, [&](std::size_t k, std::size_t m) {
                const V v = L::template load<V>(x + k, m);
                const M ok = L::valid(v);
                const V a = (V)((M)v & ok);  // NaN -> +0
                L::store(n + k, L::template load<C>(n + k) - (C)ok);
                L::store(s[0] + k, L::template load<V>(s[0] + k) + a);
                if constexpr (Degree >= 2) {
                    const V a2 = a * a;
                    L::store(s[1] + k, L::template load<V>(s[1] + k) + a2);
                    if constexpr (Degree >= 3) L::store(s[2] + k, L::template load<V>(s[2] + k) + a * a2);
                    if constexpr (Degree >= 4) L::store(s[3] + k, L::template load<V>(s[3] + k) + a2 * a2);
                }
            });
        }
    }
};

// The valid values of each cross-section, in ascending instrument order, one
// contiguous list per time index; owned by one task, with room for
// kTileLen lists of `groups` values.
//
// for_each(b, f) calls f(k, list, n) for every time index t0 + k of a block,
// kTileLen time indexes at a time: a tile that a cache keeps, while the
// block around it stays wide for the passes that stream over rows.
template <class T>
class ValidTile {
public:
    ValidTile(std::size_t groups, std::size_t block_len)
        : groups_(groups), values_(groups * std::min(block_len, kTileLen)) {}

    template <class F>
    void for_each(const TimeBlock<T>& b, F&& f) {
        for (std::size_t k0 = 0; k0 < b.len; k0 += kTileLen) {
            const std::size_t len = std::min(kTileLen, b.len - k0);
            transpose(b, k0, len);
            for (std::size_t k = 0; k < len; ++k) f(k0 + k, list(k), compact(list(k)));
        }
    }

private:
    T* list(std::size_t k) { return values_.data() + k * groups_; }

    // List k gets the values of time index t0 + k0 + k of every instrument,
    // four instruments at a time so that each list receives four neighbouring
    // values per visit.
    void transpose(const TimeBlock<T>& b, std::size_t k0, std::size_t len) {
        const std::size_t groups = groups_;
        std::size_t g = 0;
        for (; g + 4 <= groups; g += 4) {
            const T* x0 = b.in[0] + g * b.stride + k0;
            const T* x1 = x0 + b.stride;
            const T* x2 = x1 + b.stride;
            const T* x3 = x2 + b.stride;
            if (g + 4 + kPrefetchRows <= groups)
                for (std::size_t q = 4; q < 4 + kPrefetchRows; ++q) prefetch_span(x0 + q * b.stride, len);
            for (std::size_t k = 0; k < len; ++k) {
                T* d = list(k) + g;
                d[0] = x0[k];
                d[1] = x1[k];
                d[2] = x2[k];
                d[3] = x3[k];
            }
        }
        for (; g < groups; ++g)
            for (std::size_t k = 0; k < len; ++k) list(k)[g] = b.in[0][g * b.stride + k0 + k];
    }

    // Closes the gaps of the NaN values, keeping the order; returns the count.
    std::size_t compact(T* v) const {
        std::size_t c = 0;
        for (std::size_t i = 0; i < groups_; ++i) {
            const T e = v[i];
            v[c] = e;
            c += e == e;
        }
        return c;
    }

    std::size_t groups_;
    std::vector<T> values_;
};

// An instrument of a cross-section where every float input is valid: those
// values, in call order, and the instrument's index.
template <class T, std::size_t F>
struct Member {
    std::array<T, F> x;
    std::uint32_t g;
};

// The members of each cross-section of a block, in ascending instrument
// order, one list per time index; for operators that rank, group or pick by
// instrument. Owned by one task, with room for kTileLen lists of `groups`
// members (and, once write_each has run, as many result rows).
//
// for_each(b, f) calls f(k, members, n) for every time index t0 + k of a
// block, kTileLen time indexes at a time; members[0 .. n) may be reordered
// and overwritten. write_each(b, f) calls f(k, members, n, out) the same way,
// where out[g] is the result of instrument g at that time index, NaN unless f
// sets it, and then writes every position of the tile's time indexes from
// those rows.
template <class T, std::size_t F = 1>
class MemberTile {
public:
    using Entry = Member<T, F>;

    MemberTile(std::size_t groups, std::size_t block_len)
        : groups_(groups), rows_(std::min(block_len, kTileLen)), members_(groups * rows_) {}

    template <std::size_t B, class Fn>
    void for_each(const TimeBlock<T, F, B>& b, Fn&& f) {
        for (std::size_t k0 = 0; k0 < b.len; k0 += kTileLen) {
            const std::size_t len = std::min(kTileLen, b.len - k0);
            std::size_t count[kTileLen];
            gather(b, k0, len, count);
            for (std::size_t k = 0; k < len; ++k) f(k0 + k, list(k), count[k]);
        }
    }

    template <std::size_t B, class Fn>
    void write_each(const TimeBlock<T, F, B>& b, Fn&& f) {
        if (results_.empty()) results_.resize(groups_ * rows_);
        for (std::size_t k0 = 0; k0 < b.len; k0 += kTileLen) {
            const std::size_t len = std::min(kTileLen, b.len - k0);
            std::size_t count[kTileLen];
            gather(b, k0, len, count);
            std::fill(results_.begin(), results_.begin() + len * groups_, kNaN<T>);
            for (std::size_t k = 0; k < len; ++k) f(k0 + k, list(k), count[k], result(k));
            scatter(b, k0, len);
        }
    }

private:
    Entry* list(std::size_t k) { return members_.data() + k * groups_; }
    T* result(std::size_t k) { return results_.data() + k * groups_; }

    // Appends instrument g to list k for every time index t0 + k0 + k where
    // it is a member: always written, counted only when valid, so there is
    // no branch to mispredict.
    template <std::size_t B>
    void gather(const TimeBlock<T, F, B>& b, std::size_t k0, std::size_t len, std::size_t* count) {
        std::fill(count, count + len, std::size_t(0));
        for (std::size_t g = 0; g < groups_; ++g) {
            const std::size_t at = g * b.stride + k0;
            if (g + kPrefetchRows < groups_)
                for (const T* p : b.in) prefetch_span(p + at + kPrefetchRows * b.stride, len);
            for (std::size_t k = 0; k < len; ++k) {
                Entry e;
                bool valid = true;
                for (std::size_t i = 0; i < F; ++i) {
                    e.x[i] = b.in[i][at + k];
                    valid &= e.x[i] == e.x[i];
                }
                e.g = std::uint32_t(g);
                list(k)[count[k]] = e;
                count[k] += valid;
            }
        }
    }

    // The result rows back to r, one instrument's stretch of the tile at a
    // time.
    template <std::size_t B>
    void scatter(const TimeBlock<T, F, B>& b, std::size_t k0, std::size_t len) {
        for (std::size_t g = 0; g < groups_; ++g) {
            T* out = b.out + g * b.stride + k0;
            if (g + kPrefetchRows < groups_) prefetch_span<true>(out + kPrefetchRows * b.stride, len);
            for (std::size_t k = 0; k < len; ++k) out[k] = result(k)[g];
        }
    }

    std::size_t groups_;
    std::size_t rows_;
    std::vector<Entry> members_;
    std::vector<T> results_;
};

}  // namespace algo::frame

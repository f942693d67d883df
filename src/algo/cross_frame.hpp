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
#include <cstring>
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

// Time indexes per block, at most: a row of a block is up to a page of
// float64, long enough for the hardware to stream it, while the block's
// per-time-index sums stay in the core's first-level cache. (The pool's
// share-out may make blocks shorter.)
inline constexpr std::size_t kBlockLen = 512;
// Time indexes per tile of valid-value lists (ValidTile): 16 lists of a few
// thousand values stay in the core's own cache while they are selected from.
inline constexpr std::size_t kTileLen = 16;
// Rows (instruments) ahead whose part of the block is requested early. Each
// row part starts a new stream T elements past the last one, which the
// hardware does not foresee.
inline constexpr std::size_t kPrefetchRows = 4;

// Requests the cache lines of len values at p, for reading or (Write) for
// writing.
template <bool Write = false, class T>
inline void prefetch_span(const T* p, std::size_t len) {
    for (std::size_t k = 0; k < len; k += 64 / sizeof(T)) __builtin_prefetch(p + k, Write ? 1 : 0);
}

// Counters as wide as the element, so counting shares the vector lanes of
// the sums.
template <class T>
using Count = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;

// One 16-byte vector of neighbouring time indexes: 2 float64 or 4 float32
// lanes. Each lane does the arithmetic of its own time index, in the order a
// scalar loop would, so the lanes change speed, never results.
template <class T>
struct Lanes {
    static constexpr std::size_t width = 16 / sizeof(T);
    typedef T V __attribute__((vector_size(16)));
    // A lane mask: all ones (true) or all zeros, as comparisons give it.
    typedef std::make_signed_t<Count<T>> M __attribute__((vector_size(16)));
    typedef Count<T> C __attribute__((vector_size(16)));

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

// The writing pass: NaN where the input is NaN, value(k, x) at valid lanes,
// where x holds the inputs of time indexes t0 + k .. (a Lanes<T>::V).
// Scratch arrays read by value() need room for a whole vector past len.
template <class T, class F>
void write_block(const TimeBlock<T>& b, F&& value) {
    using L = Lanes<T>;
    using V = typename L::V;
    const V nan = L::splat(kNaN<T>);
    for (std::size_t g = 0; g < b.groups; ++g) {
        const T* x = b.in + g * b.stride;
        T* out = b.out + g * b.stride;
        if (g + kPrefetchRows < b.groups) {
            prefetch_span(x + kPrefetchRows * b.stride, b.len);
            prefetch_span<true>(out + kPrefetchRows * b.stride, b.len);
        }
        for_each_lanes<T>(b.len, [&](std::size_t k, std::size_t m) {
            const V v = L::template load<V>(x + k, m);
            L::store(out + k, L::select(L::valid(v), value(k, v), nan), m);
        });
    }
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
            const T* x = b.in + g * b.stride;
            if (g + kPrefetchRows < b.groups) prefetch_span(x + kPrefetchRows * b.stride, b.len);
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
            const T* x0 = b.in + g * b.stride + k0;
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
            for (std::size_t k = 0; k < len; ++k) list(k)[g] = b.in[g * b.stride + k0 + k];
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

}  // namespace algo::frame

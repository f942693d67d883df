// A double-ended queue of window positions whose values run strictly
// monotonic from front to back, and the window aggregators built on it: the
// front is the window's extreme, each position is pushed once and popped at
// most once, so a window of any size costs constant work per position.
// Below them, the same extremes in blocks of positions with lanes across
// series (slide_blocked), which the kernels take wherever positions fit in
// the element type; the queue serves the longer series.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>

#include "algo/drivers/frame.hpp"
#include "algo/drivers/lanes.hpp"
#include "lib/pool.hpp"

namespace algo::monotonic {

// The direction of an extreme. An entering value pops every value at the back
// that it equals or passes, so among equal extremes the latest one stays at
// the front.
// neutral: the value that every valid value replaces. The comparisons also
// take lanes of T, giving a mask.
struct Highest {
    template <class V>
    static auto replaces(V x, V kept) { return x >= kept; }
    // Where neither is NaN, the choice of replaces: kept if it passes x,
    // else x. Written so, the comparison is one maximum instruction.
    template <class V>
    static V choose(V x, V kept) { return kept > x ? kept : x; }
    template <class T>
    static constexpr T neutral() { return -std::numeric_limits<T>::infinity(); }
};

struct Lowest {
    template <class V>
    static auto replaces(V x, V kept) { return x <= kept; }
    template <class V>
    static V choose(V x, V kept) { return kept < x ? kept : x; }
    template <class T>
    static constexpr T neutral() { return std::numeric_limits<T>::infinity(); }
};

// The queue in a ring buffer of one task, sized once from `capacity`, the
// most positions a window of the call can hold (min(periods, series length)),
// plus the entering position before the leaving one is dropped; the ring is
// rounded up to a power of two so that a slot is a mask away. Positions are
// kept beside their values, so comparisons never go back to the series.
//
// On a random walk whether the entering value pops anything is a coin toss,
// which a branch would mispredict every other position: the values at the
// back that it replaces (a run from the back, the values being monotonic)
// are counted over the last kLook slots without branching, and only a longer
// run takes a loop.
template <class T, class Dir>
class Queue {
public:
    explicit Queue(std::size_t capacity) {
        std::size_t size = kLook;
        while (size < capacity + 1) size *= 2;
        mask_ = size - 1;
        pos_.reset(new std::size_t[size]());
        val_.reset(new T[size]());
    }

    void clear() { head_ = tail_ = 0; }

    // The valid value x enters at position pos.
    void push(std::size_t pos, T x) {
        const std::size_t held = tail_ - head_;
        std::size_t popped = 0;
        for (std::size_t k = 0; k < kLook; ++k)
            popped += std::size_t(k < held) & std::size_t(Dir::replaces(x, val_[(tail_ - 1 - k) & mask_]));
        if (popped == kLook) [[unlikely]]
            while (popped < held && Dir::replaces(x, val_[(tail_ - 1 - popped) & mask_])) ++popped;
        tail_ -= popped;
        pos_[tail_ & mask_] = pos;
        val_[tail_ & mask_] = x;
        ++tail_;
    }

    // Position pos leaves the window; every position before it has left already.
    void expire(std::size_t pos) {
        head_ += std::size_t(head_ != tail_) & std::size_t(pos_[head_ & mask_] <= pos);
    }

    std::size_t front_pos() const { return pos_[head_ & mask_]; }
    T front_value() const { return val_[head_ & mask_]; }

private:
    static constexpr std::size_t kLook = 4;
    std::size_t mask_;
    std::unique_ptr<std::size_t[]> pos_;
    std::unique_ptr<T[]> val_;
    std::size_t head_ = 0, tail_ = 0;  // counters of pushes and drops; a slot is counter & mask_
};

// The window's extreme (Bars false) or the positions since it (Bars true), an
// aggregator with the interface of window::slide, run by slide below.
template <class T, class Dir, bool Bars>
struct Extreme {
    static constexpr bool short_windows = true;
    static constexpr std::uint64_t min_count = 1;
    Queue<T, Dir> q;

    void reset() { q.clear(); }
    void add(std::size_t pos, T x) { q.push(pos, x); }
    void remove(std::size_t pos, T) { q.expire(pos); }
    T value(std::size_t pos, std::uint64_t, T) const {
        if constexpr (Bars) return T(pos - q.front_pos());
        else return q.front_value();
    }
};

// Highest minus lowest of the window, both queues advanced in one pass.
template <class T>
struct Range {
    static constexpr bool short_windows = true;
    static constexpr std::uint64_t min_count = 1;
    Queue<T, Highest> hi;
    Queue<T, Lowest> lo;

    void reset() {
        hi.clear();
        lo.clear();
    }
    void add(std::size_t pos, T x) {
        hi.push(pos, x);
        lo.push(pos, x);
    }
    void remove(std::size_t pos, T) {
        hi.expire(pos);
        lo.expire(pos);
    }
    T value(std::size_t, std::uint64_t, T) const { return hi.front_value() - lo.front_value(); }
};

}  // namespace algo::monotonic

namespace algo::monotonic {

// One series through a queue aggregator (Extreme, Range): the steps of
// window::slide_series, with the window's growth and its sliding in two
// loops, the leaving position expired whether or not it held a value (one
// that never entered is never at the front), and every position written
// once instead of prefilled. A NaN count of the window decides admission.
template <class A, class T>
void slide_series(A& agg, std::uint64_t periods, std::uint64_t flags, T* out, const T* in, std::size_t len) {
    agg.reset();
    std::uint64_t nans = 0;
    const std::size_t warm = std::size_t(std::min<std::uint64_t>(periods, len));
    for (std::size_t j = 0; j < warm; ++j) {
        const T x = in[j];
        const bool ok = x == x;
        if (ok) agg.add(j, x);
        else ++nans;
        out[j] = ok && admit_window(j + 1, periods, nans, flags, A::short_windows) ? agg.value(j, 0, x) : kNaN<T>;
    }
    const std::size_t p = warm;  // = periods whenever this loop runs
    // A full window: admitted without NaN, or with SKIP_NAN alone.
    const bool skip_only = (flags & SKIP_NAN) && !(flags & FULL_WINDOW);
    for (std::size_t j = warm; j < len; ++j) {
        const T x = in[j], y = in[j - p];
        const bool ok = x == x;
        if (ok) agg.add(j, x);
        agg.remove(j - p, y);
        nans = nans + std::uint64_t(!ok) - std::uint64_t(y != y);
        out[j] = ok && (skip_only || nans == 0) ? agg.value(j, 0, x) : kNaN<T>;
    }
}

// Every series of input through aggregator make(capacity), capacity being the
// most positions a window of the call holds: min(periods, series length).
template <class Make, class T>
void slide(const Context& ctx, std::span<T> r, std::uint64_t periods, Make&& make, std::span<const T> input) {
    const frame::SeriesSplit split = frame::series_split(ctx, r.size());
    const std::size_t capacity = std::size_t(std::min<std::uint64_t>(periods, split.chunk));
    const std::uint64_t flags = ctx.flags;
    frame::for_each_series_range(split, [&](std::size_t first, std::size_t end) {
        auto agg = make(capacity);  // once per task, reused for every series
        for (std::size_t i = first; i < end; ++i) {
            const std::size_t b = split.begin(i);
            slide_series(agg, periods, flags, r.data() + b, input.data() + b, split.length(i));
        }
    }, frame::kStatGrainElements);
}

}  // namespace algo::monotonic

namespace algo::monotonic {

// ---------------------------------------------------------------------------
// Blocked extremes, lanes across series.
//
// The queue does constant work per position but spends it on branches and
// bookkeeping. Cut a series into blocks of p = min(periods, length)
// positions instead: a full window ending at position j of block b is a
// suffix of block b - 1 and a prefix of block b, so its extreme is that of
// two numbers, the prefix extreme carried along block b and the suffix
// extreme of block b - 1, found once by a backward pass over that block.
// Every step is a comparison and a selection, the same for every lane, so W
// series go side by side in one vector.
//
// Ties go to the latest position as in the queue: where a later candidate
// equals an earlier one, the later is kept (a -0 after a +0 is the maximum).
// A NaN is replaced by the direction's neutral value (-inf for the highest),
// which never passes a valid value; a window whose own last value is NaN
// writes NaN, so a window that writes always holds a valid value that wins
// over every neutral one, also in its position.
//
// Storage per lane: the p + 1 slots of the suffix extremes (the last one
// neutral), and as many positions for the bars: at most 2 (p + 1) values.
// Positions are kept as values of T, so lanes serve series shorter than
// 2^digits of T only.
// ---------------------------------------------------------------------------

template <class V>
using Mask = decltype(V{} == V{});

// One direction over one vector of lanes. During block b slot k + 1 holds the
// suffix extreme of block b - 1 from its position k + 1 (neutral during the
// first block), which the window ending at position k of block b needs;
// slot k, no longer needed, takes the entering value, and at the end of the
// block a backward pass turns those values into block b's suffix extremes.
template <class T, class Dir, bool Bars, class V>
struct Blocks {
    V* s = nullptr;   // p + 1 slots
    V* at = nullptr;  // their positions (Bars)
    V prefix{}, prefix_at{};

    static constexpr T neutral = Dir::template neutral<T>();

    void start(std::size_t p) {
        std::fill(s, s + p + 1, lanes::splat<V>(neutral));
        if constexpr (Bars) std::fill(at, at + p + 1, V{});
        prefix = lanes::splat<V>(neutral);
    }

    // x (NaN replaced) enters at position jt, the k-th of its block; the
    // extreme of the window ending there, and in `where` its position.
    V enter(std::size_t k, V jt, V x, V& where) {
        const V older = s[k + 1];
        s[k] = x;
        if constexpr (Bars) {
            const Mask<V> up = Dir::replaces(x, prefix);
            prefix = up ? x : prefix;
            prefix_at = up ? jt : prefix_at;
            const Mask<V> keep = Dir::replaces(prefix, older);
            where = keep ? prefix_at : at[k + 1];
            at[k] = jt;
            return keep ? prefix : older;
        } else {
            prefix = Dir::choose(x, prefix);
            return Dir::choose(prefix, older);
        }
    }

    // Slot i of a block that has ended becomes its suffix extreme from
    // position i; slots are taken from the last one back.
    void close(std::size_t i) {
        const V later = s[i + 1];
        if constexpr (Bars) {
            const Mask<V> keep = Dir::replaces(later, s[i]);
            s[i] = keep ? later : s[i];
            at[i] = keep ? at[i + 1] : at[i];
        } else {
            s[i] = Dir::choose(later, s[i]);
        }
    }
    void restart() { prefix = lanes::splat<V>(neutral); }
};

// The window's extreme (Bars false) or the positions since it (Bars true).
template <class T, class Dir, bool Bars>
struct ExtremeBlocks {
    static constexpr std::size_t buffers = Bars ? 2 : 1;
    template <class V>
    struct Lanes {
        Blocks<T, Dir, Bars, V> d;
        void start(V* slots, std::size_t p) {
            d.s = slots;
            if constexpr (Bars) d.at = slots + p + 1;
            d.start(p);
        }
        void close(std::size_t i) { d.close(i); }
        void restart() { d.restart(); }
        V enter(std::size_t k, V jt, V x, Mask<V> valid) {
            V where{};
            const V e = d.enter(k, jt, valid ? x : lanes::splat<V>(d.neutral), where);
            if constexpr (Bars) return jt - where;
            else return e;
        }
    };
};

// Highest minus lowest of the window, both extremes in one pass.
template <class T>
struct RangeBlocks {
    static constexpr std::size_t buffers = 2;
    template <class V>
    struct Lanes {
        Blocks<T, Highest, false, V> hi;
        Blocks<T, Lowest, false, V> lo;
        void start(V* slots, std::size_t p) {
            hi.s = slots;
            lo.s = slots + p + 1;
            hi.start(p);
            lo.start(p);
        }
        void close(std::size_t i) {
            hi.close(i);
            lo.close(i);
        }
        void restart() {
            hi.restart();
            lo.restart();
        }
        V enter(std::size_t k, V jt, V x, Mask<V> valid) {
            V unused{};
            const V h = hi.enter(k, jt, valid ? x : lanes::splat<V>(hi.neutral), unused);
            const V l = lo.enter(k, jt, valid ? x : lanes::splat<V>(lo.neutral), unused);
            return h - l;
        }
    };
};

struct BlockPlan {
    std::uint64_t periods;
    std::size_t p;  // min(periods, series length): the block
    bool skip_only, full;
};

// K * W series of length len, W lanes of each vector, tile by tile. A window
// is admitted (beside its own value being valid) with SKIP_NAN alone, or if
// no NaN is inside it and, with FULL_WINDOW, it is full; the last NaN of each
// lane tells.
template <class Kind, std::size_t W, std::size_t K, class T>
[[gnu::flatten]] void blocks(const BlockPlan& plan, lanes::Vec<T, W>* slots, const T* const* in, T* const* out,
                             std::size_t len) {
    using V = lanes::Vec<T, W>;
    using L = typename Kind::template Lanes<V>;
    const std::size_t p = plan.p, stride = Kind::buffers * (p + 1);
    L lane[K];
    V last_nan[K];
    for (std::size_t k = 0; k < K; ++k) {
        lane[k].start(slots + k * stride, p);
        last_nan[k] = lanes::splat<V>(-std::numeric_limits<T>::infinity());
    }
    const V nan = lanes::splat<V>(kNaN<T>);
    std::size_t in_block = 0;
    V x[K][W], r[K][W];
    // The position in lanes, counted rather than converted at every step.
    V jt{};
    const V one = lanes::splat<V>(1), before = lanes::splat<V>(T(p - 1));
    const auto step = [&](std::size_t pos, std::size_t b) {
        const V start = jt - before;  // the window's first position
        const bool full_ok = !plan.full || pos + 1 >= plan.periods;
        for (std::size_t k = 0; k < K; ++k) {
            const V v = x[k][b];
            const Mask<V> valid = v == v;
            last_nan[k] = valid ? last_nan[k] : jt;
            const V e = lane[k].enter(in_block, jt, v, valid);
            Mask<V> write = valid;
            if (!plan.skip_only) write = full_ok ? (write & (last_nan[k] < start)) : Mask<V>{};
            r[k][b] = write ? e : nan;
        }
        jt = jt + one;
        if (++in_block == p && pos + 1 < len) [[unlikely]] {
            // The chains of the lanes' backward passes side by side.
            for (std::size_t i = p; i-- > 0;)
                for (std::size_t k = 0; k < K; ++k) lane[k].close(i);
            for (std::size_t k = 0; k < K; ++k) lane[k].restart();
            in_block = 0;
        }
    };
    for (std::size_t j = 0; j < len; j += W) {
        const std::size_t m = std::min(W, len - j);
        for (std::size_t k = 0; k < K; ++k) lanes::load_tile(in + k * W, j, m, x[k]);
        if (m == W) [[likely]] {
#pragma GCC unroll 8
            for (std::size_t b = 0; b < W; ++b) step(j + b, b);
        } else {
            for (std::size_t k = 0; k < K; ++k)
                for (std::size_t b = m; b < W; ++b) r[k][b] = nan;
            for (std::size_t b = 0; b < m; ++b) step(j + b, b);
        }
        for (std::size_t k = 0; k < K; ++k) lanes::store_tile(out + k * W, j, m, r[k]);
    }
}

// Every series of input through Kind (ExtremeBlocks, RangeBlocks), in bundles
// of 2W series; the series left over and the short last chunk go one at a
// time. Series too long for positions in T take the queue, make(capacity).
template <class Kind, class Make, class T>
void slide_blocked(const Context& ctx, std::span<T> r, std::uint64_t periods, Make&& make, std::span<const T> input) {
    const frame::SeriesSplit split = frame::series_split(ctx, r.size());
    const std::size_t chunk = split.chunk, count = split.count();
    if (chunk >= (std::size_t(1) << std::numeric_limits<T>::digits)) {
        slide(ctx, r, periods, make, input);
        return;
    }
    constexpr std::size_t W = isa::Target::vector_bytes / sizeof(T);
    constexpr std::size_t kBundle = 2 * W;
    using V = lanes::Vec<T, W>;
    const bool skip_only = ctx.skip_nan() && !ctx.full_window();
    const auto plan_for = [&](std::size_t len) {
        return BlockPlan{periods, std::size_t(std::min<std::uint64_t>(periods, len)), skip_only, ctx.full_window()};
    };
    const BlockPlan plan = plan_for(chunk);
    const std::size_t slots = Kind::buffers * (plan.p + 1);
    const std::size_t bundles = (count + kBundle - 1) / kBundle;
    const std::size_t min_batch = std::max<std::size_t>(1, frame::kStatGrainElements / (chunk * kBundle));
    pool::parallel_for(bundles, min_batch, [&](std::size_t first, std::size_t last) {
        std::size_t i = first * kBundle;
        const std::size_t end = std::min(count, last * kBundle);
        const T* in[kBundle];
        T* out[kBundle];
        const auto rows = [&](std::size_t n) {
            for (std::size_t k = 0; k < n; ++k) {
                in[k] = input.data() + split.begin(i + k);
                out[k] = r.data() + split.begin(i + k);
            }
        };
        const auto full = [&](std::size_t n) { return i + n <= end && split.length(i + n - 1) == chunk; };
        if (full(W)) {
            std::unique_ptr<V[]> buffer(new V[2 * slots]);
            for (; full(2 * W); i += 2 * W) {
                rows(2 * W);
                blocks<Kind, W, 2>(plan, buffer.get(), in, out, chunk);
            }
            for (; full(W); i += W) {
                rows(W);
                blocks<Kind, W, 1>(plan, buffer.get(), in, out, chunk);
            }
        }
        if (i < end) {
            std::unique_ptr<T[]> buffer(new T[slots]);
            for (; i < end; ++i) {
                rows(1);
                const std::size_t len = split.length(i);
                blocks<Kind, 1, 1>(len == chunk ? plan : plan_for(len), buffer.get(), in, out, len);
            }
        }
    });
}

}  // namespace algo::monotonic

// A double-ended queue of window positions whose values run strictly
// monotonic from front to back, and the window aggregators built on it: the
// front is the window's extreme, each position is pushed once and popped at
// most once, so a window of any size costs constant work per position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "algo/drivers/frame.hpp"

namespace algo::monotonic {

// The direction of an extreme. An entering value pops every value at the back
// that it equals or passes, so among equal extremes the latest one stays at
// the front.
struct Highest {
    template <class T>
    static bool replaces(T x, T kept) { return x >= kept; }
};

struct Lowest {
    template <class T>
    static bool replaces(T x, T kept) { return x <= kept; }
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

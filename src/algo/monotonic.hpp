// A double-ended queue of window positions whose values run strictly
// monotonic from front to back, and the window aggregators built on it: the
// front is the window's extreme, each position is pushed once and popped at
// most once, so a window of any size costs constant work per position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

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

// The queue in a ring buffer of one task: `capacity` is the most positions a
// window of the call can hold, min(periods, series length); one more slot
// holds the entering position before the leaving one is dropped. Positions are
// kept beside their values, so comparisons never go back to the series.
template <class T, class Dir>
class Queue {
public:
    explicit Queue(std::size_t capacity)
        : cap_(capacity + 1), pos_(new std::size_t[cap_]), val_(new T[cap_]) {}

    void clear() {
        head_ = 0;
        size_ = 0;
    }

    // The valid value x enters at position pos.
    void push(std::size_t pos, T x) {
        std::size_t back = head_ + size_;  // one past the back
        if (back >= cap_) back -= cap_;
        while (size_ != 0) {
            const std::size_t last = back == 0 ? cap_ - 1 : back - 1;
            if (!Dir::replaces(x, val_[last])) break;
            back = last;
            --size_;
        }
        pos_[back] = pos;
        val_[back] = x;
        ++size_;
    }

    // Position pos leaves the window; every position before it has left already.
    void expire(std::size_t pos) {
        if (size_ != 0 && pos_[head_] <= pos) {
            if (++head_ == cap_) head_ = 0;
            --size_;
        }
    }

    std::size_t front_pos() const { return pos_[head_]; }
    T front_value() const { return val_[head_]; }

private:
    std::size_t cap_;
    std::unique_ptr<std::size_t[]> pos_;
    std::unique_ptr<T[]> val_;
    std::size_t head_ = 0, size_ = 0;
};

// The window's extreme (Bars false) or the positions since it (Bars true), an
// aggregator of window::slide.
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

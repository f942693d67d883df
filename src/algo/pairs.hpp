// The pieces the window selection statistics (ts_topk_mean, ts_split, ts_cut,
// ts_wsum) share: the window's valid (key, value) pairs in position order or
// in key order, the selection counts taken from a ratio, and the text of a
// ratio in their messages.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "algo/drivers/frame.hpp"

namespace algo::pairs {

template <class T>
struct Pair {
    T key;
    T value;
};

// The valid pairs of the current window, oldest first, in a ring. The window
// driver adds each valid position as it enters and removes it as it leaves,
// and positions leave in the order they came.
template <class T>
class Window {
public:
    // The driver adds a position before the one leaving is removed, so the
    // ring has room for one pair more than a window holds.
    explicit Window(std::size_t capacity) : ring_(capacity + 1) {}

    void reset() { head_ = count_ = 0; }
    void push(T key, T value) {
        std::size_t at = head_ + count_;
        if (at >= ring_.size()) at -= ring_.size();
        ring_[at] = Pair<T>{key, value};
        ++count_;
    }
    void pop() {
        head_ = head_ + 1 == ring_.size() ? 0 : head_ + 1;
        --count_;
    }
    std::size_t size() const { return count_; }

    // f(pair) for every pair, oldest first.
    template <class F>
    void each(F&& f) const {
        const std::size_t first = std::min(count_, ring_.size() - head_);
        for (std::size_t i = 0; i < first; ++i) f(ring_[head_ + i]);
        for (std::size_t i = 0; i < count_ - first; ++i) f(ring_[i]);
    }

private:
    std::vector<Pair<T>> ring_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

// The valid pairs of the current window sorted ascending by key, pairs with
// equal keys (compared with <, so −0 and +0 are equal) in position order:
// the order a stable sort of the window's pairs gives. Kept up to date as
// positions enter and leave instead of sorting every window: an entering
// pair is the newest, so it goes after every pair with its key; a leaving
// pair is the oldest, so it is the first pair with its key.
template <class T>
class SortedWindow {
public:
    // Room for one pair more than a window holds: the driver adds a position
    // before the one leaving is removed.
    explicit SortedWindow(std::size_t capacity) : pairs_(capacity + 1) {}

    void reset() { count_ = 0; }
    void insert(T key, T value) {
        Pair<T>* end = pairs_.data() + count_;
        Pair<T>* at = std::upper_bound(pairs_.data(), end, key, [](T k, const Pair<T>& p) { return k < p.key; });
        std::copy_backward(at, end, end + 1);
        *at = Pair<T>{key, value};
        ++count_;
    }
    void erase(T key) {
        Pair<T>* end = pairs_.data() + count_;
        Pair<T>* at = std::lower_bound(pairs_.data(), end, key, [](const Pair<T>& p, T k) { return p.key < k; });
        std::copy(at + 1, end, at);
        --count_;
    }
    const Pair<T>* data() const { return pairs_.data(); }
    std::size_t size() const { return count_; }

private:
    std::vector<Pair<T>> pairs_;
    std::size_t count_ = 0;
};

// max(1, ceil(periods × ratio)) in float64, the ratio as the kernel received
// it (a float32 call's ratio widened); a count beyond 2^64 − 1 saturates.
inline std::uint64_t ratio_count(std::uint64_t periods, double ratio) {
    const double c = std::ceil(double(periods) * ratio);
    if (!(c >= 1.0)) return 1;
    if (c >= 18446744073709551616.0) return UINT64_MAX;
    return std::uint64_t(c);
}

// A float64 as the messages show it: the shortest digits that read back as
// the same value, without exponent; "NaN", "inf" and "-inf".
inline std::string number_text(double x) {
    if (x != x) return "NaN";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    // [-]d[.ddd]e±xx: the digits, then where the decimal point goes.
    const char* e = std::find(buf, res.ptr, 'e');
    char digits[32];
    std::size_t count = 0;
    for (const char* c = buf; c != e; ++c)
        if (*c >= '0' && *c <= '9') digits[count++] = *c;
    const long point = std::strtol(e + 1, nullptr, 10) + 1;  // digits before the point
    std::string out;
    if (std::signbit(x)) out.push_back('-');
    if (point <= 0) {
        out.append("0.");
        out.append(std::size_t(-point), '0');
        out.append(digits, count);
    } else if (std::size_t(point) >= count) {
        out.append(digits, count);
        out.append(std::size_t(point) - count, '0');
    } else {
        out.append(digits, std::size_t(point));
        out.push_back('.');
        out.append(digits + point, count - std::size_t(point));
    }
    return out;
}

// Sum, mean or sample standard deviation of the values of v[0 .. m), in
// that order; the deviations are taken from the mean in a second pass.
template <class T>
T sum_of(const Pair<T>* v, std::size_t m) {
    T s = T(0);
    for (std::size_t i = 0; i < m; ++i) s += v[i].value;
    return s;
}

template <class T>
T sample_stddev(const Pair<T>* v, std::size_t m) {
    const T mean = sum_of(v, m) / T(m);
    T acc = T(0);
    for (std::size_t i = 0; i < m; ++i) {
        const T d = v[i].value - mean;
        acc += d * d;
    }
    return std::sqrt(acc / T(m - 1));
}

}  // namespace algo::pairs

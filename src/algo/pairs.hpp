// The pieces the window selection statistics (ts_topk_mean, ts_split, ts_cut,
// ts_wsum) share: the window's valid (key, value) pairs in position order, a
// stable sort of pairs by key, the selection counts taken from a ratio, and
// the text of a ratio in their messages.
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

// The valid pairs of the current window, oldest first: a ring of the
// window's capacity. The window driver adds each valid position as it enters
// and removes it as it leaves, and positions leave in the order they came, so
// the ring never holds more than the window.
template <class T>
class Window {
public:
    explicit Window(std::size_t capacity) : ring_(std::max<std::size_t>(capacity, 1)) {}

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

    // Copies the pairs, oldest first, to out; returns their number.
    std::size_t copy_to(Pair<T>* out) const {
        const std::size_t first = std::min(count_, ring_.size() - head_);
        std::copy_n(ring_.data() + head_, first, out);
        std::copy_n(ring_.data(), count_ - first, out + first);
        return count_;
    }

private:
    std::vector<Pair<T>> ring_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

// Sorts the n pairs at v ascending by key, keeping the order of pairs with
// equal keys (compared with <, so −0 and +0 are equal). Straight insertion up
// to kInsertionMax pairs; above, insertion-sorted runs merged bottom-up,
// passing between v and tmp (room for n pairs), so no call allocates.
inline constexpr std::size_t kInsertionMax = 20;

template <class T>
void insertion_sort(Pair<T>* v, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i) {
        const Pair<T> e = v[i];
        std::size_t j = i;
        for (; j > 0 && e.key < v[j - 1].key; --j) v[j] = v[j - 1];
        v[j] = e;
    }
}

template <class T>
void stable_sort(Pair<T>* v, Pair<T>* tmp, std::size_t n) {
    if (n <= kInsertionMax) {
        insertion_sort(v, n);
        return;
    }
    constexpr std::size_t kRun = 16;
    for (std::size_t b = 0; b < n; b += kRun) insertion_sort(v + b, std::min(kRun, n - b));
    Pair<T>* from = v;
    Pair<T>* to = tmp;
    for (std::size_t width = kRun; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            const std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            std::size_t a = lo, b = mid, o = lo;
            // The left run wins ties: that keeps the older pair first.
            while (a < mid && b < hi) to[o++] = from[b].key < from[a].key ? from[b++] : from[a++];
            while (a < mid) to[o++] = from[a++];
            while (b < hi) to[o++] = from[b++];
        }
        std::swap(from, to);
    }
    if (from != v) std::copy_n(from, n, v);
}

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

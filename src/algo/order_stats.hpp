// Sorted views of a sliding window, shared by the rolling rank and quantile:
// a sorted array of the window's values for short windows, and for long ones
// the series ranked once (a stable sort) with the window kept as a set of
// ranks.
//
// Both keep equal values in position order, as a stable insertion sort of
// the window does: a value enters after the values equal to it (it is the
// newest) and leaves from the front of them (it is the oldest). So the k-th
// value of either is the k-th value of that sort, to the sign of a zero.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace algo::order {

// ---------------------------------------------------------------------------
// Bit counts without the population-count instruction, which neither build
// may assume (a call into the runtime library otherwise).
// ---------------------------------------------------------------------------

inline std::uint64_t byte_counts(std::uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    return (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
}

inline unsigned popcount64(std::uint64_t x) { return unsigned((byte_counts(x) * 0x0101010101010101ull) >> 56); }

// The position of the set bit of x with r set bits below it (r < popcount).
inline unsigned select64(std::uint64_t x, unsigned r) {
    const std::uint64_t upto = byte_counts(x) * 0x0101010101010101ull;  // byte i: bits in bytes 0..i
    unsigned byte = 0;
    while (((upto >> (8 * byte)) & 0xFF) <= r) ++byte;
    if (byte > 0) r -= unsigned((upto >> (8 * (byte - 1))) & 0xFF);
    unsigned b = unsigned(x >> (8 * byte)) & 0xFF;
    for (; r > 0; --r) b &= b - 1;
    return 8 * byte + unsigned(std::countr_zero(b));
}

// ---------------------------------------------------------------------------
// Short windows: the valid values of the window in a sorted array.
// ---------------------------------------------------------------------------

// The first index of s[0, n) whose value is above x (upper) or not below it.
template <class T, bool Upper>
std::size_t bound(const T* s, std::size_t n, T x) {
    const T* base = s;
    while (n > 1) {
        const std::size_t half = n / 2;
        const bool right = Upper ? !(x < base[half - 1]) : base[half - 1] < x;
        base = right ? base + half : base;
        n -= half;
    }
    if (n == 1) base += Upper ? !(x < base[0]) : base[0] < x;
    return std::size_t(base - s);
}

template <class T>
struct SortedWindow {
    std::vector<T> s;
    std::size_t n = 0;

    // A position enters before the one it replaces leaves: room for one more.
    explicit SortedWindow(std::size_t capacity) : s(capacity + 1) {}
    void reset() { n = 0; }
    void insert(T x) {
        const std::size_t i = bound<T, true>(s.data(), n, x);
        std::memmove(s.data() + i + 1, s.data() + i, (n - i) * sizeof(T));
        s[i] = x;
        ++n;
    }
    void erase(T x) {
        const std::size_t i = bound<T, false>(s.data(), n, x);
        std::memmove(s.data() + i, s.data() + i + 1, (n - i - 1) * sizeof(T));
        --n;
    }
    T operator[](std::size_t k) const { return s[k]; }
};

// ---------------------------------------------------------------------------
// Long windows: the series ranked once.
// ---------------------------------------------------------------------------

template <class T>
using Key = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;

// An unsigned key whose order is the numeric order of x (not NaN); −0 and +0
// have one key.
template <class T>
Key<T> key_of(T x) {
    using K = Key<T>;
    constexpr K sign = K(1) << (8 * sizeof(K) - 1);
    const K b = std::bit_cast<K>(x);
    if (x == T(0)) return sign;
    return (b & sign) ? K(~b) : K(b | sign);
}

// The valid positions of a series in the order of a stable sort by value:
// order[k] is the position of the k-th smallest (equal values by position).
// A least-significant-digit radix sort of the keys, which is stable; digits
// that all keys share are skipped.
template <class T>
struct Ranking {
    using K = Key<T>;
    static constexpr int kDigits = sizeof(K);
    std::vector<K> key, key2;
    std::vector<std::uint32_t> order, order2;
    std::size_t m = 0;  // valid positions

    explicit Ranking(std::size_t len) : key(len), key2(len), order(len), order2(len) {}

    void rank(const T* x, std::size_t len) {
        m = 0;
        for (std::size_t p = 0; p < len; ++p) {
            if (x[p] == x[p]) {
                key[m] = key_of(x[p]);
                order[m] = std::uint32_t(p);
                ++m;
            }
        }
        if (m < 2) return;
        std::uint32_t count[kDigits][256] = {};
        for (std::size_t i = 0; i < m; ++i)
            for (int d = 0; d < kDigits; ++d) ++count[d][(key[i] >> (8 * d)) & 0xFF];
        for (int d = 0; d < kDigits; ++d) {
            if (count[d][(key[0] >> (8 * d)) & 0xFF] == m) continue;
            std::uint32_t at = 0;
            for (auto& c : count[d]) {
                const std::uint32_t here = c;
                c = at;
                at += here;
            }
            for (std::size_t i = 0; i < m; ++i) {
                const std::uint32_t to = count[d][(key[i] >> (8 * d)) & 0xFF]++;
                key2[to] = key[i];
                order2[to] = order[i];
            }
            key.swap(key2);
            order.swap(order2);
        }
    }
};

// A set of ranks (slots 0 .. size - 1): a bit per slot and, over the 64-bit
// words, a Fenwick tree of their counts. Counting the members below a slot
// and finding the k-th member cost O(log(size / 64)).
struct SlotSet {
    std::vector<std::uint64_t> bits;
    std::vector<std::uint32_t> tree;  // 1-based over words
    std::size_t words = 0;
    std::size_t top = 0;  // the largest power of two <= words

    explicit SlotSet(std::size_t capacity) : bits(capacity / 64 + 1), tree(capacity / 64 + 2) {}

    void reset(std::size_t size) {
        words = size / 64 + 1;
        std::fill(bits.begin(), bits.begin() + words, 0);
        std::fill(tree.begin(), tree.begin() + words + 1, 0);
        top = std::bit_floor(words);
    }
    void add(std::size_t w, std::uint32_t d) {
        for (std::size_t i = w + 1; i <= words; i += i & (0 - i)) tree[i] += d;
    }
    void insert(std::uint32_t s) {
        bits[s >> 6] |= std::uint64_t(1) << (s & 63);
        add(s >> 6, 1);
    }
    void erase(std::uint32_t s) {
        bits[s >> 6] &= ~(std::uint64_t(1) << (s & 63));
        add(s >> 6, std::uint32_t(-1));
    }
    // Members below slot s.
    std::uint64_t below(std::uint32_t s) const {
        std::uint64_t c = 0;
        for (std::size_t i = s >> 6; i > 0; i &= i - 1) c += tree[i];
        return c + popcount64(bits[s >> 6] & ((std::uint64_t(1) << (s & 63)) - 1));
    }
    // The member with k members below it.
    std::uint32_t select(std::uint64_t k) const {
        std::size_t w = 0;
        for (std::size_t step = top; step > 0; step >>= 1) {
            if (w + step <= words && tree[w + step] <= k) {
                w += step;
                k -= tree[w];
            }
        }
        return std::uint32_t(64 * w + select64(bits[w], unsigned(k)));
    }
};

}  // namespace algo::order

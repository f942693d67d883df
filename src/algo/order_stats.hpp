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
#include <cmath>
#include <limits>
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

// ---------------------------------------------------------------------------
// Short windows: the valid values of the window in a sorted array.
// ---------------------------------------------------------------------------

template <class T>
struct SortedWindow {
    using Count = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;  // a lane's width
    std::vector<T> s;
    std::size_t n = 0;

    // A position enters before the one it replaces leaves: room for one more.
    explicit SortedWindow(std::size_t capacity) : s(capacity + 1) {}
    void reset() { n = 0; }

    // The values below x, or (Upper) not above it: a count over the whole
    // window, which vector lanes take faster than a search takes its steps
    // in the short windows this serves.
    template <bool Upper>
    std::size_t count(T x) const {
        Count c = 0;
        for (std::size_t k = 0; k < n; ++k) c += (Upper ? !(x < s[k]) : s[k] < x) ? 1 : 0;
        return std::size_t(c);
    }
    void insert(T x) {
        const std::size_t j = count<true>(x);
        std::memmove(s.data() + j + 1, s.data() + j, (n - j) * sizeof(T));
        s[j] = x;
        ++n;
    }
    void erase(T y) {
        const std::size_t i = count<false>(y);
        std::memmove(s.data() + i, s.data() + i + 1, (n - i - 1) * sizeof(T));
        --n;
    }
    // erase(y) after insert(x), moving only the values between them.
    void replace(T y, T x) {
        const std::size_t i = count<false>(y), j = count<true>(x);
        if (j > i) {
            std::memmove(s.data() + i, s.data() + i + 1, (j - 1 - i) * sizeof(T));
            s[j - 1] = x;
        } else {
            std::memmove(s.data() + j + 1, s.data() + j, (i - j) * sizeof(T));
            s[j] = x;
        }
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

// The valid values of a series in the order of a stable sort: value[k] is the
// k-th smallest and order[k] its position (equal values by position).
//
// The values are first spread over about as many buckets as there are values,
// by their place between the finite minimum and maximum (the bucket never
// decreases as the value grows, and the infinities have a bucket each at the
// ends); a bucket keeps the values' position order, and an insertion sort then
// moves each value only within its bucket. Data that would make it move too
// many (a few huge values crowd the rest into one bucket) are sorted instead by
// a radix sort of the values' keys, least significant byte first, which is
// stable too.
template <class T>
struct Ranking {
    using K = Key<T>;
    static constexpr int kDigits = sizeof(K);
    static constexpr std::size_t kMovesPerValue = 8;
    std::vector<T> value, value2;
    std::vector<std::uint32_t> order, order2, bucket, id;
    std::vector<K> key, key2;
    std::size_t m = 0;  // valid positions

    explicit Ranking(std::size_t len)
        : value(len), value2(len), order(len), order2(len),
          bucket(std::bit_floor(std::max<std::size_t>(len, 1)) + 3), id(len), key(len), key2(len) {}

    void rank(const T* x, std::size_t len) {
        T mn, mx;
        collect(x, len, mn, mx);
        if (m < 2) return;
        if (!by_buckets(mn, mx)) {
            collect(x, len, mn, mx);
            by_keys(x);
        }
    }

    void collect(const T* x, std::size_t len, T& mn, T& mx) {
        constexpr T inf = std::numeric_limits<T>::infinity();
        m = 0;
        mn = inf;
        mx = -inf;
        for (std::size_t p = 0; p < len; ++p) {
            const T v = x[p];
            if (v == v) {
                value[m] = v;
                order[m] = std::uint32_t(p);
                ++m;
                const bool finite = std::abs(v) != inf;
                mn = finite && v < mn ? v : mn;
                mx = finite && v > mx ? v : mx;
            }
        }
    }

    bool by_buckets(T mn, T mx) {
        constexpr T inf = std::numeric_limits<T>::infinity();
        const std::size_t inner = std::bit_floor(m);
        const T range = mx - mn;
        if (mx > mn && !(range < inf)) return false;             // the range overflows
        const T scale = mx > mn ? T(inner) / range : T(0);       // 0: one finite value, or none
        if (!(scale < inf)) return false;                        // or is below the smallest normal
        const std::uint32_t last = std::uint32_t(inner + 1);
        auto which = [&](T v) -> std::uint32_t {
            if (v == -inf) return 0;
            if (v == inf) return last;
            const T at = (v - mn) * scale;  // never decreases as v grows
            return 1 + std::uint32_t(std::min(T(inner - 1), at));
        };
        std::fill(bucket.begin(), bucket.begin() + last + 2, 0);
        for (std::size_t i = 0; i < m; ++i) ++bucket[(id[i] = which(value[i])) + 1];
        std::uint32_t at = 0;
        for (std::uint32_t b = 1; b <= last + 1; ++b) bucket[b] = at += bucket[b];
        for (std::size_t i = 0; i < m; ++i) {
            const std::uint32_t to = bucket[id[i]]++;
            value2[to] = value[i];
            order2[to] = order[i];
        }
        value.swap(value2);
        order.swap(order2);
        std::size_t budget = kMovesPerValue * m;
        for (std::size_t i = 1; i < m; ++i) {
            const T v = value[i];
            if (!(v < value[i - 1])) continue;
            const std::uint32_t p = order[i];
            std::size_t k = i;
            do {
                value[k] = value[k - 1];
                order[k] = order[k - 1];
                --k;
            } while (k > 0 && v < value[k - 1]);
            value[k] = v;
            order[k] = p;
            if (i - k > budget) return false;
            budget -= i - k;
        }
        return true;
    }

    void by_keys(const T* x) {
        for (std::size_t i = 0; i < m; ++i) key[i] = key_of(value[i]);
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
        for (std::size_t k = 0; k < m; ++k) value[k] = x[order[k]];
    }
};

// A set of ranks (slots 0 .. size - 1): a bit per slot and, over the 64-bit
// words, a Fenwick tree of their counts (its size a power of two). Counting
// the members below a slot costs O(log(size / 64)).
struct SlotSet {
    std::vector<std::uint64_t> bits;
    std::vector<std::uint32_t> tree;  // 1-based over words
    std::size_t words = 0;

    explicit SlotSet(std::size_t capacity)
        : bits(std::bit_ceil(capacity / 64 + 1)), tree(std::bit_ceil(capacity / 64 + 1) + 1) {}

    void reset(std::size_t size) {
        words = std::bit_ceil(size / 64 + 1);
        std::fill(bits.begin(), bits.begin() + words, 0);
        std::fill(tree.begin(), tree.begin() + words + 1, 0);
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
    // erase(out) and insert(in) at once: the two paths up the tree meet (at
    // the root at the latest, its size being a power of two), and above
    // that the counts do not change.
    void move(std::uint32_t out, std::uint32_t in) {
        bits[out >> 6] &= ~(std::uint64_t(1) << (out & 63));
        bits[in >> 6] |= std::uint64_t(1) << (in & 63);
        std::size_t i = (in >> 6) + 1, o = (out >> 6) + 1;
        while (i != o) {
            if (i < o) {
                ++tree[i];
                i += i & (0 - i);
            } else {
                --tree[o];
                o += o & (0 - o);
            }
        }
    }
    // Members below slot s.
    std::uint64_t below(std::uint32_t s) const {
        std::uint64_t c = 0;
        for (std::size_t i = s >> 6; i > 0; i &= i - 1) c += tree[i];
        return c + popcount64(bits[s >> 6] & ((std::uint64_t(1) << (s & 63)) - 1));
    }
};

// A set of ranks as bits in levels: a bit per slot, then a bit per non-empty
// word of the level below, up to one word. The member next to a slot, above
// or below it, is found in O(log64(size)) whatever the gap; with a cursor
// that follows the k-th member as the window moves, the quantile costs no
// count at all.
class BitLevels {
  public:
    explicit BitLevels(std::size_t capacity) {
        std::size_t total = 0;
        for (std::size_t n = capacity / 64 + 1;; n = (n + 63) / 64) {
            total += n;
            if (n == 1) break;
        }
        words_.resize(total);
    }
    void reset(std::size_t size) {
        levels_ = 0;
        std::size_t at = 0;
        for (std::size_t n = size / 64 + 1;; n = (n + 63) / 64) {
            level_[levels_++] = words_.data() + at;
            at += n;
            if (n == 1) break;
        }
        std::fill(words_.begin(), words_.begin() + at, 0);
    }
    void insert(std::uint64_t s) {
        for (int l = 0; l < levels_; ++l) {
            std::uint64_t& w = level_[l][s >> 6];
            const bool had = w != 0;
            w |= std::uint64_t(1) << (s & 63);
            if (had) return;
            s >>= 6;
        }
    }
    void erase(std::uint64_t s) {
        for (int l = 0; l < levels_; ++l) {
            std::uint64_t& w = level_[l][s >> 6];
            w &= ~(std::uint64_t(1) << (s & 63));
            if (w != 0) return;
            s >>= 6;
        }
    }
    // The smallest member above s, or the largest below it; one must exist.
    std::uint64_t next(std::uint64_t s) const {
        int l = 0;
        for (;; ++l, s >>= 6) {
            const std::uint64_t b = level_[l][s >> 6] & (~std::uint64_t(1) << (s & 63));
            if (b) {
                s = (s & ~std::uint64_t(63)) | unsigned(std::countr_zero(b));
                break;
            }
        }
        for (; l > 0; --l) s = (s << 6) | unsigned(std::countr_zero(level_[l - 1][s]));
        return s;
    }
    std::uint64_t prev(std::uint64_t s) const {
        int l = 0;
        for (;; ++l, s >>= 6) {
            const std::uint64_t b = level_[l][s >> 6] & ((std::uint64_t(1) << (s & 63)) - 1);
            if (b) {
                s = (s & ~std::uint64_t(63)) | (63 - unsigned(std::countl_zero(b)));
                break;
            }
        }
        for (; l > 0; --l) s = (s << 6) | (63 - unsigned(std::countl_zero(level_[l - 1][s])));
        return s;
    }

  private:
    std::vector<std::uint64_t> words_;
    std::uint64_t* level_[12] = {};
    int levels_ = 0;
};

// The k-th member of a BitLevels set as members enter and leave: `at` is the
// slot of the member with `index` members below it. An entering or leaving
// member shifts the index by at most one, and so does the window's k from
// one position to the next, so the cursor moves a member or two per position.
struct Cursor {
    std::uint64_t at = 0, index = 0, size = 0;

    void inserted(const BitLevels&, std::uint64_t s) {
        if (size++ == 0) {
            at = s;
            index = 0;
        } else if (s < at) {
            ++index;
        }
    }
    void erased(const BitLevels& set, std::uint64_t s) {
        if (--size == 0) return;
        if (s < at) {
            --index;
        } else if (s == at) {  // the next member takes its index, or else the one before
            if (index < size) {
                at = set.next(s);
            } else {
                at = set.prev(s);
                --index;
            }
        }
    }
    // The slot of the member with k members below it (k < size).
    std::uint64_t seek(const BitLevels& set, std::uint64_t k) {
        for (; index < k; ++index) at = set.next(at);
        for (; index > k; --index) at = set.prev(at);
        return at;
    }
};

}  // namespace algo::order

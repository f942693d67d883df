// Sorting the members of a cross-section, for the operators that rank, group
// or order instruments: keys that order floating-point values as integers,
// and a stable sort of (key, index) records.
//
// A cross-section holds a few thousand values and is sorted once per time
// index, so the sort is what these operators cost. Integer keys can be
// distributed by their bits (a radix sort): a few passes over the records,
// where a comparison sort takes a dozen or more, each with a branch that
// random data mispredicts half the time.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace algo::order {

// The key of an element type: an unsigned integer as wide.
template <class T>
using Key = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;

// An integer that orders as the value does: for values a, b that are not NaN,
// key(a) < key(b) exactly when a < b and key(a) == key(b) exactly when
// a == b, so −0.0 and +0.0 get one key. NaN gets 0, below every other key:
// the NaN-first order (a NaN ties with another NaN in the key; callers that
// must not let NaNs tie test for them).
template <class T>
inline Key<T> key_of(T x) {
    using K = Key<T>;
    constexpr K sign = K(1) << (8 * sizeof(K) - 1);
    const K bits = std::bit_cast<K>(x + T(0));  // −0.0 + 0.0 is +0.0
    const K key = (bits & sign) ? K(~bits) : K(bits | sign);
    return x == x ? key : K(0);
}

// A record to sort: the key and the index of what it stands for.
template <class K>
struct Keyed {
    K key;
    std::uint32_t i;
};

// Sorts the n records at a by key, equal keys keeping their order (a stable
// sort); tmp has room for n records. Returns where the sorted records are:
// a or tmp.
//
// Few records are sorted by straight insertion. More are spread, in one
// counting pass, over up to 2048 buckets by the leading bits of key − (the
// smallest key), so that the buckets split the keys' actual range; most
// buckets then hold a record or two, which insertion sorts, and a crowded
// bucket (clustered values, an outlier that stretches the range) is sorted
// the same way over its own, narrower range. Counting moves keep the order of
// equal keys, and so does insertion.
template <class K>
void insertion_sort(Keyed<K>* a, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i) {
        const Keyed<K> e = a[i];
        std::size_t j = i;
        for (; j > 0 && a[j - 1].key > e.key; --j) a[j] = a[j - 1];
        a[j] = e;
    }
}

template <class K>
Keyed<K>* stable_sort(Keyed<K>* a, Keyed<K>* tmp, std::size_t n) {
    constexpr std::size_t kSmall = 32;
    if (n <= kSmall) {
        insertion_sort(a, n);
        return a;
    }
    K lo = a[0].key, hi = a[0].key;
    for (std::size_t i = 1; i < n; ++i) {
        lo = std::min(lo, a[i].key);
        hi = std::max(hi, a[i].key);
    }
    if (lo == hi) return a;  // all keys equal: already in order
    const int range_bits = std::bit_width(K(hi - lo));
    const int digit_bits = std::min(range_bits, std::min(11, int(std::bit_width(n)) + 1));
    const int shift = range_bits - digit_bits;
    const std::size_t buckets = std::size_t(1) << digit_bits;
    std::uint32_t start[2049];
    std::fill(start, start + buckets + 1, 0u);
    for (std::size_t i = 0; i < n; ++i) ++start[((a[i].key - lo) >> shift) + 1];
    for (std::size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
    {
        std::uint32_t at[2048];
        std::copy(start, start + buckets, at);
        for (std::size_t i = 0; i < n; ++i) {
            const Keyed<K> e = a[i];
            tmp[at[(e.key - lo) >> shift]++] = e;
        }
    }
    // The buckets that hold records, in order (few of many, for keys of a few
    // categories).
    for (std::size_t from = 0; from < n;) {
        const std::size_t to = start[((tmp[from].key - lo) >> shift) + 1], size = to - from;
        if (size <= kSmall) {
            insertion_sort(tmp + from, size);
        } else {
            Keyed<K>* sorted = stable_sort(tmp + from, a + from, size);
            if (sorted != tmp + from) std::copy(sorted, sorted + size, tmp + from);
        }
        from = to;
    }
    return tmp;
}

// Calls f(s, l) for every run of equal keys among the n sorted records at a,
// a run taking the places s .. l (both included), in order.
template <class K, class F>
void for_each_run(const Keyed<K>* a, std::size_t n, F&& f) {
    for (std::size_t s = 0; s < n;) {
        std::size_t l = s;
        while (l + 1 < n && a[l + 1].key == a[s].key) ++l;
        f(s, l);
        s = l + 1;
    }
}

}  // namespace algo::order

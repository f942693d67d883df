// Sorting the members of a cross-section, for the operators that rank, group
// or order instruments: keys that order floating-point values as integers,
// and a stable sort of (key, index) records.
//
// A cross-section holds a few thousand values and is sorted once per time
// index, so the sort is what these operators cost. Comparing integer keys
// byte by byte (a radix sort) takes a fixed handful of passes over the
// records, where a comparison sort takes a dozen or more, each with a branch
// that random data mispredicts half the time; and a pass whose byte is the
// same in every key (the sign and exponent bytes of most data, the high bytes
// of small category codes) is skipped.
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
// Few records are sorted by straight insertion; more by a least significant
// digit radix sort on bytes, which is stable by construction.
template <class K>
Keyed<K>* stable_sort(Keyed<K>* a, Keyed<K>* tmp, std::size_t n) {
    constexpr std::size_t kBytes = sizeof(K);
    if (n <= 48) {
        for (std::size_t i = 1; i < n; ++i) {
            const Keyed<K> e = a[i];
            std::size_t j = i;
            for (; j > 0 && a[j - 1].key > e.key; --j) a[j] = a[j - 1];
            a[j] = e;
        }
        return a;
    }
    std::uint32_t count[kBytes][256];
    std::memset(count, 0, sizeof count);
    for (std::size_t i = 0; i < n; ++i) {
        const K key = a[i].key;
        for (std::size_t d = 0; d < kBytes; ++d) ++count[d][(key >> (8 * d)) & 0xff];
    }
    Keyed<K>* from = a;
    Keyed<K>* to = tmp;
    for (std::size_t d = 0; d < kBytes; ++d) {
        std::uint32_t* c = count[d];
        // Every key has the same byte here: the pass would change nothing.
        if (c[(from[0].key >> (8 * d)) & 0xff] == n) continue;
        std::uint32_t at = 0;
        for (std::size_t b = 0; b < 256; ++b) {
            const std::uint32_t m = c[b];
            c[b] = at;
            at += m;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const Keyed<K> e = from[i];
            to[c[(e.key >> (8 * d)) & 0xff]++] = e;
        }
        std::swap(from, to);
    }
    return from;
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

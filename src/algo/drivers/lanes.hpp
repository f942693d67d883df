// Lanes across series: W values of one element type, lane k belonging to
// series k, so that one vector instruction advances W series by one position
// while each series keeps its own order of operations. W = 1 is the plain
// element type, so the same code also runs one series at a time.
//
// Series lie one after another in memory, a whole series apart. A tile of W
// consecutive positions of W series is loaded row by row (one vector per
// series) and transposed in registers into one vector per position; results
// take the way back.
//
// The width is the build's (isa::Target::vector_bytes); which copy of these
// templates a build may call is settled by the build system (isa.hpp).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace algo::lanes {
namespace {

// Counters as wide as the element, so that counting shares the vector lanes
// of the sums.
template <class T>
using Count = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;

template <class T, std::size_t W>
struct VectorOf {
    typedef T type __attribute__((vector_size(W * sizeof(T))));
};

template <class T>
struct VectorOf<T, 1> {
    using type = T;
};

// W lanes of T.
template <class T, std::size_t W>
using Vec = typename VectorOf<T, W>::type;

template <class V>
inline constexpr bool is_plain = std::is_arithmetic_v<V>;

template <class V>
struct ElemOf {
    using type = std::remove_cvref_t<decltype(std::declval<V>()[0])>;
};

template <class V>
    requires is_plain<V>
struct ElemOf<V> {
    using type = V;
};

// The element type of a lane vector (itself for a plain value).
template <class V>
using Elem = typename ElemOf<V>::type;

template <class V>
inline constexpr std::size_t width() {
    if constexpr (is_plain<V>) return 1;
    else return sizeof(V) / sizeof(Elem<V>);
}

template <class V, class E>
inline V splat(E value) {
    return V{} + Elem<V>(value);  // the scalar is broadcast to every lane
}

// f applied lane by lane; the compiler turns the loop into one instruction
// where the instruction set has it (IEEE square root, bitwise absolute value).
template <class V, class F>
inline V each_lane(V v, F f) {
    if constexpr (is_plain<V>) {
        return f(v);
    } else {
        V r;
        for (std::size_t i = 0; i < width<V>(); ++i) r[i] = f(v[i]);
        return r;
    }
}

template <class V>
inline V root(V v) {
    return each_lane(v, [](Elem<V> e) { return std::sqrt(e); });
}

template <class V>
inline V magnitude(V v) {
    return each_lane(v, [](Elem<V> e) { return std::abs(e); });
}

// Whether any lane of a comparison's result is set.
template <class M>
inline bool any(M m) {
    if constexpr (std::is_same_v<M, bool>) {
        return m;
    } else {
        std::uint64_t words[sizeof(M) / 8], r = 0;
        std::memcpy(words, &m, sizeof(M));
        for (const std::uint64_t w : words) r |= w;
        return r != 0;
    }
}

// Whether any value of a tile is NaN or infinite (x - x is 0 for finite x
// only), and whether any is infinite.
template <class V, std::size_t W>
inline bool any_special(const V (&t)[W]) {
    auto m = t[0] - t[0] != Elem<V>(0);
    for (std::size_t b = 1; b < W; ++b) m = m | (t[b] - t[b] != Elem<V>(0));
    return any(m);
}

template <class V, std::size_t W>
inline bool any_infinite(const V (&t)[W]) {
    constexpr Elem<V> inf = std::numeric_limits<Elem<V>>::infinity();
    auto m = magnitude(t[0]) == inf;
    for (std::size_t b = 1; b < W; ++b) m = m | (magnitude(t[b]) == inf);
    return any(m);
}

// In-place transpose of a W x W tile held as W vectors: row i lane k becomes
// row k lane i. The shuffles are those of the unpack / 128-bit-half idiom, one
// instruction each.
template <class V>
inline void transpose(V (&t)[width<V>()]) {
    constexpr std::size_t W = width<V>();
    using E = Elem<V>;
    if constexpr (W == 1) {
        return;
    } else if constexpr (W == 2) {
        const V a = __builtin_shufflevector(t[0], t[1], 0, 2);
        const V b = __builtin_shufflevector(t[0], t[1], 1, 3);
        t[0] = a;
        t[1] = b;
    } else if constexpr (W == 4 && sizeof(E) == 4) {  // 4 floats in 16 bytes
        const V u0 = __builtin_shufflevector(t[0], t[1], 0, 4, 1, 5);
        const V u1 = __builtin_shufflevector(t[2], t[3], 0, 4, 1, 5);
        const V u2 = __builtin_shufflevector(t[0], t[1], 2, 6, 3, 7);
        const V u3 = __builtin_shufflevector(t[2], t[3], 2, 6, 3, 7);
        t[0] = __builtin_shufflevector(u0, u1, 0, 1, 4, 5);
        t[1] = __builtin_shufflevector(u0, u1, 2, 3, 6, 7);
        t[2] = __builtin_shufflevector(u2, u3, 0, 1, 4, 5);
        t[3] = __builtin_shufflevector(u2, u3, 2, 3, 6, 7);
    } else if constexpr (W == 4) {  // 4 doubles in 32 bytes
        const V u0 = __builtin_shufflevector(t[0], t[1], 0, 4, 2, 6);
        const V u1 = __builtin_shufflevector(t[0], t[1], 1, 5, 3, 7);
        const V u2 = __builtin_shufflevector(t[2], t[3], 0, 4, 2, 6);
        const V u3 = __builtin_shufflevector(t[2], t[3], 1, 5, 3, 7);
        t[0] = __builtin_shufflevector(u0, u2, 0, 1, 4, 5);
        t[1] = __builtin_shufflevector(u1, u3, 0, 1, 4, 5);
        t[2] = __builtin_shufflevector(u0, u2, 2, 3, 6, 7);
        t[3] = __builtin_shufflevector(u1, u3, 2, 3, 6, 7);
    } else {
        static_assert(W == 8 && sizeof(E) == 4, "8 floats in 32 bytes");
        V u[8], v[8];
        for (std::size_t i = 0; i < 8; i += 2) {  // pairs of rows, within 128-bit halves
            u[i] = __builtin_shufflevector(t[i], t[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
            u[i + 1] = __builtin_shufflevector(t[i], t[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
        }
        for (std::size_t i = 0; i < 8; i += 4) {  // pairs of pairs
            for (std::size_t h = 0; h < 2; ++h) {
                v[i + 2 * h] = __builtin_shufflevector(u[i + h], u[i + h + 2], 0, 1, 8, 9, 4, 5, 12, 13);
                v[i + 2 * h + 1] = __builtin_shufflevector(u[i + h], u[i + h + 2], 2, 3, 10, 11, 6, 7, 14, 15);
            }
        }
        for (std::size_t i = 0; i < 4; ++i) {  // the 128-bit halves of rows i and i + 4
            t[i] = __builtin_shufflevector(v[i], v[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
            t[i + 4] = __builtin_shufflevector(v[i], v[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
        }
    }
}

template <class V>
inline V load(const Elem<V>* p) {
    V v;
    std::memcpy(&v, p, sizeof(V));
    return v;
}

template <class V>
inline void store(Elem<V>* p, V v) {
    std::memcpy(p, &v, sizeof(V));
}

// Positions j .. j + m - 1 (m <= W) of the W series rows[0 .. W-1], one vector
// per position; positions past m are zero. A partial tile goes through a
// buffer, so that the tile itself is only ever read and written whole and can
// stay in registers.
template <class V>
inline void load_tile(const Elem<V>* const* rows, std::size_t j, std::size_t m, V (&t)[width<V>()]) {
    constexpr std::size_t W = width<V>();
    if constexpr (W == 1) {
        t[0] = rows[0][j];
    } else {
        if (m == W) [[likely]] {
            for (std::size_t i = 0; i < W; ++i) t[i] = load<V>(rows[i] + j);
        } else {
            Elem<V> buffer[W][W] = {};
            for (std::size_t i = 0; i < W; ++i)
                for (std::size_t b = 0; b < m; ++b) buffer[i][b] = rows[i][j + b];
            for (std::size_t i = 0; i < W; ++i) t[i] = load<V>(buffer[i]);
        }
        transpose(t);
    }
}

// Whether positions j .. j + m - 1 (m <= W) of the W series rows[0 .. W-1]
// hold a value that `hit` picks (a lane mask of a vector, or a bool), read
// from the rows as they lie. Asked of the transposed tile instead, GCC
// rebuilds the transpose lane by lane, which costs more than these loads.
template <class V, class Hit>
inline bool rows_hold(const Elem<V>* const* rows, std::size_t j, std::size_t m, Hit hit) {
    constexpr std::size_t W = width<V>();
    if (m == W) [[likely]] {
        auto seen = hit(load<V>(rows[0] + j));
        for (std::size_t i = 1; i < W; ++i) seen = seen | hit(load<V>(rows[i] + j));
        return any(seen);
    }
    bool seen = false;
    for (std::size_t i = 0; i < W; ++i)
        for (std::size_t b = 0; b < m; ++b) seen |= bool(hit(rows[i][j + b]));
    return seen;
}

// ... a NaN or an infinity (x - x is 0 for finite x only).
template <class V>
inline bool rows_hold_special(const Elem<V>* const* rows, std::size_t j, std::size_t m) {
    return rows_hold<V>(rows, j, m, [](auto x) { return x - x != decltype(x){}; });
}

// ... an infinity.
template <class V>
inline bool rows_hold_infinity(const Elem<V>* const* rows, std::size_t j, std::size_t m) {
    return rows_hold<V>(rows, j, m, [](auto x) {
        return magnitude(x) == std::numeric_limits<Elem<decltype(x)>>::infinity();
    });
}

// The way back: one vector per position into positions j .. j + m - 1 of each
// series. Clobbers t.
template <class V>
inline void store_tile(Elem<V>* const* rows, std::size_t j, std::size_t m, V (&t)[width<V>()]) {
    constexpr std::size_t W = width<V>();
    if constexpr (W == 1) {
        rows[0][j] = t[0];
    } else {
        transpose(t);
        if (m == W) [[likely]] {
            for (std::size_t i = 0; i < W; ++i) store(rows[i] + j, t[i]);
        } else {
            Elem<V> buffer[W][W];
            for (std::size_t i = 0; i < W; ++i) store(buffer[i], t[i]);
            for (std::size_t i = 0; i < W; ++i)
                for (std::size_t b = 0; b < m; ++b) rows[i][j + b] = buffer[i][b];
        }
    }
}

}  // namespace
}  // namespace algo::lanes

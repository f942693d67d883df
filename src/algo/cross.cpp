#include "algo/cross.hpp"

#include <cstddef>

#include "algo/drivers/frame.hpp"
#include "algo/drivers/scan.hpp"

namespace algo {
namespace {

// The two directions of a cross: Up for a rising through b (ts_cross,
// ts_longcross), Down for a falling through it. `before` is the side a
// leaves, `after` the side it reaches (equality included); both are false
// when either value is NaN.
struct Up {
    template <class T>
    static bool before(T a, T b) { return b > a; }
    template <class T>
    static bool after(T a, T b) { return a >= b; }
};

struct Down {
    template <class T>
    static bool before(T a, T b) { return a > b; }
    template <class T>
    static bool after(T a, T b) { return b >= a; }
};

// Without SKIP_NAN: a cross at i compares bar i with bar i - 1, whatever they
// hold. No state is carried, so the loop runs as vector instructions.
template <class D, class T>
void adjacent(std::uint8_t* out, const T* a, const T* b, std::size_t len) {
    if (len == 0) return;
    out[0] = 0;
    for (std::size_t i = 1; i < len; ++i) out[i] = D::after(a[i], b[i]) & D::before(a[i - 1], b[i - 1]);
}

// With SKIP_NAN: bars without a valid pair are passed over, and a valid pair
// is compared with the last valid one.
template <class D>
struct LastValid {
    bool was_before;  // the last valid pair was on the side a leaves
    void reset() { was_before = false; }
    template <class T>
    std::uint8_t step(std::size_t, T a, T b) {
        const bool valid = (a == a) & (b == b);
        const bool cross = was_before & D::after(a, b);  // false for an invalid pair
        was_before = valid ? D::before(a, b) : was_before;
        return cross;
    }
};

// A cross after a run of at least n bars on the other side; with SKIP_NAN a
// bar without a valid pair is passed over, else it breaks the run.
template <class D>
struct Run {
    std::uint64_t n;
    bool skip;
    std::uint64_t run{};
    void reset() { run = 0; }
    // Selects rather than branches: the sides change too often to predict.
    template <class T>
    std::uint8_t step(std::size_t, T a, T b) {
        const bool valid = (a == a) & (b == b), before = D::before(a, b);
        const bool cross = valid & !before & (run >= n);
        // +1 on the side a leaves; kept over a pair passed over; 0 otherwise
        const bool keep = before | (!valid & skip);
        run = (run + before) & (std::uint64_t(0) - std::uint64_t(keep));
        return cross;
    }
};

// n = 0: every bar on the reached side is a cross. A NaN b fails the
// comparison by itself; a NaN a as well.
template <class D>
struct Side {
    void reset() {}
    template <class T>
    std::uint8_t step(std::size_t, T a, T b) { return D::after(a, b); }
};

template <class D, class T>
Status crossing(const Context& ctx, std::span<std::uint8_t> r, std::span<const T> a, std::span<const T> b) {
    if (auto e = check_lengths(r, a, b)) return e;
    if (ctx.skip_nan()) {
        scan::run(ctx, r, [] { return LastValid<D>{}; }, a, b);
    } else {
        frame::for_each_series(ctx, r.size(), [&](std::size_t at, std::size_t len) {
            adjacent<D>(r.data() + at, a.data() + at, b.data() + at, len);
        });
    }
    return success;
}

template <class D, class T>
Status long_crossing(const Context& ctx, std::span<std::uint8_t> r, std::span<const T> a, std::span<const T> b,
                     std::uint64_t n) {
    if (auto e = check_lengths(r, a, b)) return e;
    if (n == 0) scan::run(ctx, r, [] { return Side<D>{}; }, a, b);
    else scan::run(ctx, r, [&] { return Run<D>{n, ctx.skip_nan()}; }, a, b);
    return success;
}

}  // namespace

template <class T, class Isa>
Status ts_cross(const Context& ctx, std::span<std::uint8_t> r, std::span<const T> a, std::span<const T> b) {
    return crossing<Up>(ctx, r, a, b);
}

template <class T, class Isa>
Status ts_rcross(const Context& ctx, std::span<std::uint8_t> r, std::span<const T> a, std::span<const T> b) {
    return crossing<Down>(ctx, r, a, b);
}

template <class T, class Isa>
Status ts_longcross(const Context& ctx, std::span<std::uint8_t> r, std::span<const T> a, std::span<const T> b,
                    std::uint64_t n) {
    return long_crossing<Up>(ctx, r, a, b, n);
}

template <class T, class Isa>
Status ts_rlongcross(const Context& ctx, std::span<std::uint8_t> r, std::span<const T> a, std::span<const T> b,
                     std::uint64_t n) {
    return long_crossing<Down>(ctx, r, a, b, n);
}

template Status ts_cross<double, isa::Target>(const Context&, std::span<std::uint8_t>, std::span<const double>,
                                           std::span<const double>);
template Status ts_rcross<double, isa::Target>(const Context&, std::span<std::uint8_t>, std::span<const double>,
                                            std::span<const double>);
template Status ts_longcross<double, isa::Target>(const Context&, std::span<std::uint8_t>, std::span<const double>,
                                               std::span<const double>, std::uint64_t);
template Status ts_rlongcross<double, isa::Target>(const Context&, std::span<std::uint8_t>, std::span<const double>,
                                                std::span<const double>, std::uint64_t);
template Status ts_cross<float, isa::Target>(const Context&, std::span<std::uint8_t>, std::span<const float>,
                                           std::span<const float>);
template Status ts_rcross<float, isa::Target>(const Context&, std::span<std::uint8_t>, std::span<const float>,
                                            std::span<const float>);
template Status ts_longcross<float, isa::Target>(const Context&, std::span<std::uint8_t>, std::span<const float>,
                                               std::span<const float>, std::uint64_t);
template Status ts_rlongcross<float, isa::Target>(const Context&, std::span<std::uint8_t>, std::span<const float>,
                                                std::span<const float>, std::uint64_t);

}  // namespace algo

#include "algo/series.hpp"

#include <algorithm>

#include "algo/drivers/frame.hpp"
#include "algo/drivers/scan.hpp"

namespace algo {
namespace {

// Lag counted in positions: a shifted copy.
template <class T>
void ref_positions(T* out, const T* in, std::size_t len, std::uint64_t periods) {
    const std::size_t p = std::size_t(std::min<std::uint64_t>(periods, len));
    std::fill(out, out + p, kNaN<T>);
    std::copy(in, in + (len - p), out + p);
}

// Lag counted in valid values: a valid input[j] gets the valid value that lies
// `periods` valid values before it. A second cursor trails the walk over the
// valid values, so no queue of `periods` values is needed.
template <class T>
void ref_valid(T* out, const T* in, std::size_t len, std::uint64_t periods) {
    std::fill(out, out + len, kNaN<T>);
    std::uint64_t seen = 0;  // valid values so far, the current one included
    std::size_t trail = 0;   // position of the valid value `periods` back
    for (std::size_t j = 0; j < len; ++j) {
        if (in[j] != in[j]) continue;
        if (++seen <= periods) continue;
        while (in[trail] != in[trail]) ++trail;
        out[j] = in[trail++];
    }
}

// The true conditions from the series start.
template <class T>
struct CountSince {
    std::uint64_t c;
    void reset() { c = 0; }
    T step(std::size_t, std::uint8_t x) {
        c += x != 0;
        return T(c);
    }
};

// The true conditions in the window; with FULL_WINDOW only full windows
// are written.
template <class T>
struct CountWindow {
    std::uint64_t periods;
    bool full;
    std::uint64_t c{};
    void reset(const std::uint8_t*) { c = 0; }
    void enter(std::uint8_t x) { c += x != 0; }
    void leave(std::uint8_t x) { c -= x != 0; }
    T value(std::size_t, std::uint64_t len, std::uint8_t) const { return (full && len < periods) ? kNaN<T> : T(c); }
};

// Conditions are as often true as not: selects rather than branches, which
// would be mispredicted half the time.
template <class T>
struct BarsLast {
    std::size_t last;
    bool seen;
    void reset() { seen = false; }
    T step(std::size_t pos, std::uint8_t x) {
        const std::size_t take = std::size_t(0) - std::size_t(x != 0);  // all ones at a true condition
        last = (pos & take) | (last & ~take);
        seen = seen | (x != 0);
        return seen ? T(pos - last) : kNaN<T>;
    }
};

template <class T>
struct BarsSince {
    std::size_t first;
    bool seen;
    void reset() { seen = false; }
    T step(std::size_t pos, std::uint8_t x) {
        first = seen ? first : pos;
        seen = seen | (x != 0);
        return seen ? T(pos - first) : kNaN<T>;
    }
};

}  // namespace

template <class T, class Isa>
Status ts_count(const Context& ctx, std::span<T> r, std::span<const std::uint8_t> input, std::uint64_t periods) {
    if (auto e = check_lengths(r, input)) return e;
    if (periods == 0) scan::run(ctx, r, [] { return CountSince<T>{}; }, input);
    else scan::window(ctx, r, periods, [&] { return CountWindow<T>{periods, ctx.full_window()}; }, input);
    return success;
}

template <class T, class Isa>
Status ts_barslast(const Context& ctx, std::span<T> r, std::span<const std::uint8_t> input) {
    if (auto e = check_lengths(r, input)) return e;
    scan::run(ctx, r, [] { return BarsLast<T>{}; }, input);
    return success;
}

template <class T, class Isa>
Status ts_barssince(const Context& ctx, std::span<T> r, std::span<const std::uint8_t> input) {
    if (auto e = check_lengths(r, input)) return e;
    scan::run(ctx, r, [] { return BarsSince<T>{}; }, input);
    return success;
}

template <class T, class Isa>
Status ts_ref(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    if (auto e = check_lengths(r, input)) return e;
    const bool skip = ctx.skip_nan();
    frame::for_each_series(ctx, r.size(), [&](std::size_t b, std::size_t len) {
        if (skip) ref_valid(r.data() + b, input.data() + b, len, periods);
        else ref_positions(r.data() + b, input.data() + b, len, periods);
    });
    return success;
}

template Status ts_ref<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_ref<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);
template Status ts_count<double, isa::Target>(const Context&, std::span<double>, std::span<const std::uint8_t>,
                                              std::uint64_t);
template Status ts_count<float, isa::Target>(const Context&, std::span<float>, std::span<const std::uint8_t>,
                                             std::uint64_t);
template Status ts_barslast<double, isa::Target>(const Context&, std::span<double>, std::span<const std::uint8_t>);
template Status ts_barslast<float, isa::Target>(const Context&, std::span<float>, std::span<const std::uint8_t>);
template Status ts_barssince<double, isa::Target>(const Context&, std::span<double>, std::span<const std::uint8_t>);
template Status ts_barssince<float, isa::Target>(const Context&, std::span<float>, std::span<const std::uint8_t>);

}  // namespace algo

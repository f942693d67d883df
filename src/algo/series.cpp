#include "algo/series.hpp"

#include <algorithm>

#include "algo/drivers/frame.hpp"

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

}  // namespace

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

}  // namespace algo

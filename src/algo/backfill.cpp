#include "algo/backfill.hpp"

#include "algo/frame.hpp"

namespace algo {

template <class T, class Isa>
Status ts_backfill(const Context& ctx, std::span<T> r, std::span<const T> input) {
    if (auto e = check_lengths(r, input)) return e;
    frame::for_each_series(ctx, r.size(), [&](std::size_t b, std::size_t len) {
        T* out = r.data() + b;
        const T* in = input.data() + b;
        T last = kNaN<T>;
        for (std::size_t j = 0; j < len; ++j) {
            const T x = in[j];
            last = (x == x) ? x : last;
            out[j] = last;
        }
    });
    return success;
}

template Status ts_backfill<double, isa::Target>(const Context&, std::span<double>, std::span<const double>);
template Status ts_backfill<float, isa::Target>(const Context&, std::span<float>, std::span<const float>);

}  // namespace algo

#include "algo/backfill.hpp"

#include "algo/drivers/scan.hpp"

namespace algo {
namespace {

// The latest valid value so far; NaN until the first.
template <class T>
struct Latest {
    T last;
    void reset() { last = kNaN<T>; }
    T step(std::size_t, T x) {
        last = (x == x) ? x : last;
        return last;
    }
};

}  // namespace

template <class T, class Isa>
Status ts_backfill(const Context& ctx, std::span<T> r, std::span<const T> input) {
    if (auto e = check_lengths(r, input)) return e;
    scan::run(ctx, r, [] { return Latest<T>{}; }, input);
    return success;
}

template Status ts_backfill<double, isa::Target>(const Context&, std::span<double>, std::span<const double>);
template Status ts_backfill<float, isa::Target>(const Context&, std::span<float>, std::span<const float>);

}  // namespace algo

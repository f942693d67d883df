#include "algo/sum.hpp"

#include "algo/drivers/frame.hpp"
#include "algo/drivers/scan.hpp"
#include "algo/drivers/rolling.hpp"

namespace algo {
namespace {

// The running total from the first valid value; a NaN repeats the total so
// far, or stays NaN while nothing valid has been seen.
template <class T>
struct RunningTotal {
    T total;
    bool seen;
    void reset() {
        total = 0;
        seen = false;
    }
    T step(std::size_t, T x) {
        if (x == x) {
            total += x;
            seen = true;
        }
        return seen ? total : kNaN<T>;
    }
};

}  // namespace

template <class T, class Isa>
Status ts_sum(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    if (auto e = check_lengths(r, input)) return e;
    if (periods != 0) {
        rolling::run_acc<rolling::Sum>(ctx, r, input, periods);
        return success;
    }
    // The option bits do not apply to the running total.
    scan::run(ctx, r, [] { return RunningTotal<T>{}; }, input);
    return success;
}

template Status ts_sum<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::uint64_t);
template Status ts_sum<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::uint64_t);

}  // namespace algo

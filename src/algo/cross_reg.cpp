/*
 * Fits the first input on the second by least squares, separately for each time index, and writes
 * the slope, the intercept, the residual or R², as Output chooses. Regression gathers its sums
 * over a block in one read_rows pass and solves β and α for each time index. It then writes with
 * write_rows; R² first takes a second read pass that uses those β and α. The four entry points
 * differ only in Output, and run_cross does the checks and the split into blocks.
 */
#include "algo/cross_reg.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

#include "algo/drivers/cross.hpp"
#include "algo/internal.hpp"

namespace algo {
namespace {

using frame::TimeBlock;

template <class T>
using Lanes = frame::Lanes<T>;
template <class T>
using V = typename Lanes<T>::V;

// Always loads a whole vector of width values from a + k, even in a partial last step, so the
// array must extend width elements past k.
template <class T>
V<T> lanes_at(const T* a, std::size_t k) {
    return Lanes<T>::template load<V<T>>(a + k);
}

// Chosen at compile time; only the branch of run for that output is compiled.
enum class Output { beta, intercept, residual, r2 };

// The least-squares fit of y (first input) on x (second input) over the valid
// pairs of each cross-section: n, X = Σx, Y = Σy, P = Σx·y, Q = Σx·x in one
// pass (plain additions in ascending instrument order, a lane per time index;
// an invalid pair adds +0), then per time index
//   V = max(0, Q - (X·X) / n), undefined when n < 2 or |V| < ε,
//   β = (P - (Y·X) / n) / V,   α = Y / n - (X / n)·β.
// An undefined fit has β = α = NaN, which every output turns into NaN over
// the whole cross-section.
template <class T, Output Out>
struct Regression {
    using L = Lanes<T>;
    static constexpr std::size_t block_len = frame::kBlockLen;
    // One vector of slack past the longest block, because lanes_at reads whole vectors. For
    // float64 this is 512 + 2 = 514 entries.
    static constexpr std::size_t kMax = block_len + L::width;

    struct Scratch {
        frame::Count<T> n[kMax];
        T sx[kMax], sy[kMax], sxy[kMax], sxx[kMax];
        T beta[kMax], alpha[kMax], s[kMax];
    };
    // A single Scratch per task, held by a vector so its arrays are heap memory. For float64 they
    // total 8 arrays of 514 eight-byte entries, about 32 KB.
    std::vector<Scratch> scratch(std::size_t, std::size_t) { return std::vector<Scratch>(1); }

    void run(const TimeBlock<T, 2>& b, std::vector<Scratch>& scratch) {
        using C = typename L::C;
        Scratch& sc = scratch[0];
        // A task reuses its scratch for each of its blocks, so every sum restarts at zero,
        // including the slack past len.
        std::fill(sc.n, sc.n + kMax, frame::Count<T>(0));
        for (T* s : {sc.sx, sc.sy, sc.sxy, sc.sxx}) std::fill(s, s + kMax, T(0));
        const V<T> zero{};
        frame::read_rows(b, [&](std::size_t k, const frame::Row<T, 2, 0>& row) {
            // Lanes without a valid pair become 0 before any product, so they add +0 to every sum.
            const V<T> y = L::select(row.valid, row.x[0], zero);
            const V<T> x = L::select(row.valid, row.x[1], zero);
            // A true mask lane is all ones, which is −1 as a signed count, so subtracting the mask
            // adds 1 for each valid pair.
            L::store(sc.n + k, L::template load<C>(sc.n + k) - (C)row.valid);
            L::store(sc.sx + k, lanes_at(sc.sx, k) + x);
            L::store(sc.sy + k, lanes_at(sc.sy, k) + y);
            L::store(sc.sxy + k, lanes_at(sc.sxy, k) + x * y);
            L::store(sc.sxx + k, lanes_at(sc.sxx, k) + x * x);
        });
        for (std::size_t k = 0; k < b.len; ++k) {
            // With n = 0 the divisions below give NaN, but the n < 2 test rejects that case before
            // β is used.
            const T n = T(sc.n[k]);
            const T v = clamp_residue(sc.sxx[k] - (sc.sx[k] * sc.sx[k]) / n);
            if (sc.n[k] < 2 || std::abs(v) < kEps<T>) {
                sc.beta[k] = sc.alpha[k] = kNaN<T>;
                continue;
            }
            const T beta = (sc.sxy[k] - (sc.sy[k] * sc.sx[k]) / n) / v;
            sc.beta[k] = beta;
            sc.alpha[k] = sc.sy[k] / n - (sc.sx[k] / n) * beta;
        }
        if constexpr (Out == Output::beta || Out == Output::intercept) {
            const T* s = Out == Output::beta ? sc.beta : sc.alpha;
            // Every row of a time index gets the same β or α, so the row itself is not read.
            frame::write_rows(b, [&](std::size_t k, const frame::Row<T, 2, 0>&) { return lanes_at(s, k); });
        } else if constexpr (Out == Output::residual) {
            frame::write_rows(b, [&](std::size_t k, const frame::Row<T, 2, 0>& row) {
                // y − (α + β·x) lane by lane; a NaN α or β from an undefined fit gives NaN here.
                return row.x[0] - (lanes_at(sc.alpha, k) + lanes_at(sc.beta, k) * row.x[1]);
            });
        } else {
            // A second pass: SST = Σ (y - ȳ)·(y - ȳ) and SSE = Σ e·e with
            // e = y - (x·β + α), over the valid pairs in ascending order.
            T* sst = sc.sx;
            // The sums X, P and Q are not needed once β and α are solved, so their arrays are
            // reused. Y and n are still read to form the mean.
            T* sse = sc.sxx;
            T* mean = sc.sxy;
            for (std::size_t k = 0; k < b.len; ++k) mean[k] = sc.sy[k] / T(sc.n[k]);
            std::fill(sst, sst + kMax, T(0));
            std::fill(sse, sse + kMax, T(0));
            frame::read_rows(b, [&](std::size_t k, const frame::Row<T, 2, 0>& row) {
                const V<T> y = row.x[0], x = row.x[1];
                const V<T> d = y - lanes_at(mean, k);
                const V<T> e = y - (x * lanes_at(sc.beta, k) + lanes_at(sc.alpha, k));
                // d and e are NaN at lanes without a valid pair, so the mask is applied after
                // squaring to keep NaN out of the sums.
                L::store(sst + k, lanes_at(sst, k) + L::select(row.valid, d * d, zero));
                L::store(sse + k, lanes_at(sse, k) + L::select(row.valid, e * e, zero));
            });
            // NaN for an undefined fit, or when SST is near 0 because all valid y are equal.
            // Otherwise, for example, SSE = 2 and SST = 8 give 1 − 2/8 = 0.75.
            for (std::size_t k = 0; k < b.len; ++k)
                sc.s[k] = (sc.beta[k] != sc.beta[k] || std::abs(sst[k]) < kEps<T>) ? kNaN<T> : T(1) - sse[k] / sst[k];
            frame::write_rows(b, [&](std::size_t k, const frame::Row<T, 2, 0>&) { return lanes_at(sc.s, k); });
        }
    }
};

template <Output Out, class T>
Status regression(const Context& ctx, std::span<T> r, std::span<const T> y, std::span<const T> x) {
    Regression<T, Out> policy;
    return frame::run_cross(ctx, policy, r, y, x);
}

}  // namespace

template <class T, class Isa>
Status cc_regbeta(const Context& ctx, std::span<T> r, std::span<const T> y, std::span<const T> x) {
    return regression<Output::beta>(ctx, r, y, x);
}

template <class T, class Isa>
Status cc_intercept(const Context& ctx, std::span<T> r, std::span<const T> y, std::span<const T> x) {
    return regression<Output::intercept>(ctx, r, y, x);
}

template <class T, class Isa>
Status cc_regresi(const Context& ctx, std::span<T> r, std::span<const T> y, std::span<const T> x) {
    return regression<Output::residual>(ctx, r, y, x);
}

template <class T, class Isa>
Status cc_r2(const Context& ctx, std::span<T> r, std::span<const T> y, std::span<const T> x) {
    return regression<Output::r2>(ctx, r, y, x);
}

// Only float64 and float32 with isa::Target are instantiated here.
template Status cc_regbeta<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::span<const double>);
template Status cc_regbeta<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::span<const float>);
template Status cc_intercept<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::span<const double>);
template Status cc_intercept<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::span<const float>);
template Status cc_regresi<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::span<const double>);
template Status cc_regresi<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::span<const float>);
template Status cc_r2<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::span<const double>);
template Status cc_r2<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::span<const float>);

}  // namespace algo

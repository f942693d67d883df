// Accurate cross-sectional correlation and regression in two passes over each
// block of time indexes: the means of the valid pairs first, then the sums of
// the pairs' deviations from them (the deviation sums, the rounding of the
// means, correct the rest, as for the moments); a third pass writes. On price
// levels the plain sums Σx², Σx·y of the published kernels cancel to a few
// digits (none in float32); deviations keep them.
//
// Spreads within the rounding of their own sums count as zero, at whatever
// scale the data lives: a flat x leaves the fit undefined and the correlation
// NaN, a flat y gives slope 0, residuals 0 and R² NaN, as an exactly constant
// one does on the published path.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "algo/accurate.hpp"
#include "algo/central.hpp"
#include "algo/drivers/cross.hpp"

namespace algo::accurate {
namespace {

using frame::TimeBlock;

template <class T>
using Lanes = frame::Lanes<T>;
template <class T>
using V = typename Lanes<T>::V;

// Time indexes per block: rows of 1 KB per input, as for the moments; the
// second and third passes over a block of 2000 instruments (2 x 2 MB) find it
// in the caches, half of it in the core's own. Rows of 512 B or 2 KB, and
// sums kept in registers with the instruments inner, measured no faster.
template <class T>
inline constexpr std::size_t kBlock = 1024 / sizeof(T);
// Per-time-index arrays have room for a whole vector past the block.
template <class T>
inline constexpr std::size_t kRoom = kBlock<T> + Lanes<T>::width;

template <class T>
V<T> lanes_at(const T* p, std::size_t k) {
    return Lanes<T>::template load<V<T>>(p + k);
}

// Over the valid pairs (a, b) of each cross-section of a block: the count, the
// means ma, mb of the first pass, and about them D1a = Σ (a - ma),
// D1b = Σ (b - mb), Daa, Dbb, Dab (sums of the products of those deviations).
template <class T>
struct PairDeviations {
    using L = Lanes<T>;
    using M = typename L::M;
    using C = typename L::C;
    frame::Count<T> n[kRoom<T>];
    T ma[kRoom<T>], mb[kRoom<T>];
    T da[kRoom<T>], db[kRoom<T>], daa[kRoom<T>], dbb[kRoom<T>], dab[kRoom<T>];

    void accumulate(const TimeBlock<T, 2>& b) {
        std::fill(n, n + kRoom<T>, frame::Count<T>(0));
        for (T* s : {ma, mb, da, db, daa, dbb, dab}) std::fill(s, s + kRoom<T>, T(0));
        const V<T> zero{};
        frame::read_rows(b, [&](std::size_t k, const frame::Row<T, 2, 0>& row) {
            L::store(n + k, L::template load<C>(n + k) - (C)row.valid);
            L::store(ma + k, lanes_at(ma, k) + L::select(row.valid, row.x[0], zero));
            L::store(mb + k, lanes_at(mb, k) + L::select(row.valid, row.x[1], zero));
        });
        for (std::size_t k = 0; k < b.len; ++k) {
            ma[k] = ma[k] / T(n[k]);
            mb[k] = mb[k] / T(n[k]);
        }
        frame::read_rows(b, [&](std::size_t k, const frame::Row<T, 2, 0>& row) {
            const V<T> ea = L::select(row.valid, row.x[0] - lanes_at(ma, k), zero);
            const V<T> eb = L::select(row.valid, row.x[1] - lanes_at(mb, k), zero);
            L::store(da + k, lanes_at(da, k) + ea);
            L::store(db + k, lanes_at(db, k) + eb);
            L::store(daa + k, lanes_at(daa, k) + ea * ea);
            L::store(dbb + k, lanes_at(dbb, k) + eb * eb);
            L::store(dab + k, lanes_at(dab, k) + ea * eb);
        });
    }
};

// Pearson: Σ(a - ā)(b - b̄) / (√Σ(a - ā)² · √Σ(b - b̄)²), NaN for fewer than two
// pairs or a flat side. The roots taken apart: their product cannot overflow
// where the variances' product would (a 1e12 tick in float32).
template <class T>
struct Corr {
    static constexpr std::size_t block_len = kBlock<T>;
    struct Scratch {
        PairDeviations<T> sums;
        T s[kRoom<T>];
    };
    std::vector<Scratch> scratch(std::size_t, std::size_t) { return std::vector<Scratch>(1); }

    void run(const TimeBlock<T, 2>& b, std::vector<Scratch>& scratch) {
        Scratch& sc = scratch[0];
        PairDeviations<T>& p = sc.sums;
        p.accumulate(b);
        for (std::size_t k = 0; k < b.len; ++k) {
            const T n = T(p.n[k]);
            const central::Centred<T> ca = central::centre(n, p.da[k], p.daa[k]);
            const central::Centred<T> cb = central::centre(n, p.db[k], p.dbb[k]);
            const T cab = p.dab[k] - ca.mu * p.db[k];
            const bool undefined = p.n[k] < 2 || ca.flat(p.daa[k]) || cb.flat(p.dbb[k]);
            const T s = cab / (std::sqrt(ca.m2) * std::sqrt(cb.m2));
            // Rounding may take |s| a unit past 1, which no correlation is.
            sc.s[k] = undefined ? kNaN<T> : s > T(1) ? T(1) : s < T(-1) ? T(-1) : s;
        }
        frame::write_rows(b, [&](std::size_t k, const frame::Row<T, 2, 0>&) { return lanes_at(sc.s, k); });
    }
};

enum class Output { beta, intercept, residual, r2 };

// The least-squares fit of y (first input) on x (second input): with the
// centred sums Sxx, Syy, Sxy, undefined (NaN) for fewer than two pairs or a
// flat x; otherwise β = Sxy / Sxx (0 for a flat y) and α = ȳ - x̄·β. The
// residual y - (α + β·x) is formed from the deviations, (y - ȳ) - β·(x - x̄),
// so it keeps the digits that α + β·x on price levels would round away;
// R² = 1 - SSE / SST is β·Sxy / Syy, as SSE = Syy - β·Sxy for the fitted β.
template <class T, Output Out>
struct Regression {
    using L = Lanes<T>;
    using M = typename L::M;
    static constexpr std::size_t block_len = kBlock<T>;
    struct Scratch {
        PairDeviations<T> sums;  // a: y, b: x
        T s[kRoom<T>];           // the statistic; the slope for the residuals
        T shift[kRoom<T>];       // the residuals' part from the corrections of the means
        std::make_signed_t<frame::Count<T>> zero[kRoom<T>];  // all ones: a flat y, residuals 0
    };
    std::vector<Scratch> scratch(std::size_t, std::size_t) { return std::vector<Scratch>(1); }

    void run(const TimeBlock<T, 2>& b, std::vector<Scratch>& scratch) {
        Scratch& sc = scratch[0];
        PairDeviations<T>& p = sc.sums;
        p.accumulate(b);
        for (std::size_t k = 0; k < b.len; ++k) {
            const T n = T(p.n[k]);
            const central::Centred<T> cy = central::centre(n, p.da[k], p.daa[k]);
            const central::Centred<T> cx = central::centre(n, p.db[k], p.dbb[k]);
            const T sxy = p.dab[k] - cx.mu * p.da[k];
            const bool undefined = p.n[k] < 2 || cx.flat(p.dbb[k]);
            // A flat y against an x with a spread (not NaN or infinite): slope 0.
            const bool flat_y = cy.flat(p.daa[k]) && std::isfinite(cx.m2);
            const T beta = undefined ? kNaN<T> : flat_y ? T(0) : sxy / cx.m2;
            if constexpr (Out == Output::beta) {
                sc.s[k] = beta;
            } else if constexpr (Out == Output::intercept) {
                sc.s[k] = (p.ma[k] + cy.mu) - (p.mb[k] + cx.mu) * beta;
            } else if constexpr (Out == Output::residual) {
                sc.s[k] = beta;
                sc.shift[k] = cy.mu - beta * cx.mu;
                sc.zero[k] = !undefined && flat_y ? -1 : 0;
            } else {
                const T r2 = (beta * sxy) / cy.m2;
                sc.s[k] = undefined || cy.flat(p.daa[k]) ? kNaN<T> : r2 > T(1) ? T(1) : r2;
            }
        }
        if constexpr (Out == Output::residual) {
            frame::write_rows(b, [&](std::size_t k, const frame::Row<T, 2, 0>& row) {
                // Deviations from the first pass's means (exact near them), the
                // tiny corrections last.
                const V<T> dy = row.x[0] - lanes_at(p.ma, k), dx = row.x[1] - lanes_at(p.mb, k);
                const V<T> e = (dy - lanes_at(sc.s, k) * dx) - lanes_at(sc.shift, k);
                return L::select(L::template load<M>(sc.zero + k), V<T>{}, e);
            });
        } else {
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
Status cc_corr(const Context& ctx, std::span<T> r, std::span<const T> a, std::span<const T> b) {
    Corr<T> policy;
    return frame::run_cross(ctx, policy, r, a, b);
}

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

template Status cc_corr<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::span<const double>);
template Status cc_corr<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::span<const float>);
template Status cc_regbeta<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::span<const double>);
template Status cc_regbeta<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::span<const float>);
template Status cc_intercept<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::span<const double>);
template Status cc_intercept<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::span<const float>);
template Status cc_regresi<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::span<const double>);
template Status cc_regresi<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::span<const float>);
template Status cc_r2<double, isa::Target>(const Context&, std::span<double>, std::span<const double>, std::span<const double>);
template Status cc_r2<float, isa::Target>(const Context&, std::span<float>, std::span<const float>, std::span<const float>);

}  // namespace algo::accurate

// Cross-sectional least-squares regression of y on x over the instruments of
// each time index, with pairwise deletion: slope, intercept, residuals, R².
#pragma once

#include <span>

#include "lib/context.hpp"
#include "lib/error.hpp"

namespace algo {

template <class T, class Isa>
Status cc_regbeta(const Context& ctx, std::span<T> r, std::span<const T> y, std::span<const T> x);
template <class T, class Isa>
Status cc_intercept(const Context& ctx, std::span<T> r, std::span<const T> y, std::span<const T> x);
template <class T, class Isa>
Status cc_regresi(const Context& ctx, std::span<T> r, std::span<const T> y, std::span<const T> x);
template <class T, class Isa>
Status cc_r2(const Context& ctx, std::span<T> r, std::span<const T> y, std::span<const T> x);

}  // namespace algo

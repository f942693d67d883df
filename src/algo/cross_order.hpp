// Cross-sectional lag: `val` shifted along the order that `order` gives the
// instruments of each time index (cc_lag).
#pragma once

#include <span>

#include "lib/context.hpp"
#include "lib/error.hpp"

namespace algo {

template <class T, class Isa>
Status cc_lag(const Context& ctx, std::span<T> r, std::span<const T> val, std::span<const T> order, T shift);

}  // namespace algo

// Products along each series: over a rolling window, or from the start.
#pragma once

#include <cstdint>
#include <span>

#include "lib/context.hpp"
#include "lib/error.hpp"

namespace algo {

// periods >= 1: the product of the window's valid values; periods = 0: the
// running product from the first valid value, carried through NaN.
template <class T, class Isa>
Status ts_product(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);

}  // namespace algo

// Rolling quantile: linear interpolation between the order statistics of the
// window's valid values.
#pragma once

#include <cstdint>
#include <span>

#include "lib/context.hpp"
#include "lib/error.hpp"

namespace algo {

template <class T, class Isa>
Status ts_quantile(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods, T q);

}  // namespace algo

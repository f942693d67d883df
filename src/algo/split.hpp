// ts_split: the sum, mean or standard deviation of the values at one end of
// each window's key order.
#pragma once

#include <cstdint>
#include <span>

#include "lib/context.hpp"
#include "lib/error.hpp"

namespace algo {

template <class T, class Isa>
Status ts_split(const Context& ctx, std::span<T> r, std::span<const T> sort, std::span<const T> val,
                std::uint64_t periods, T ratio, std::uint64_t descending, std::uint64_t agg);

}  // namespace algo

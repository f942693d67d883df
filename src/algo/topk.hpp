// ts_topk_mean: the mean of the values of the pairs with the k largest (or
// smallest) keys of each window.
#pragma once

#include <cstdint>
#include <span>

#include "lib/context.hpp"
#include "lib/error.hpp"

namespace algo {

template <class T, class Isa>
Status ts_topk_mean(const Context& ctx, std::span<T> r, std::span<const T> sort, std::span<const T> val,
                    std::uint64_t periods, std::uint64_t k, std::uint64_t descending);

}  // namespace algo

// Cross-sectional picks: the `val` of the instrument whose `sort` is largest
// (cc_argmax) or smallest (cc_argmin), and the mean `val` of the instruments
// with the most extreme `sort` keys (cc_topk_mean).
#pragma once

#include <cstdint>
#include <span>

#include "lib/context.hpp"
#include "lib/error.hpp"

namespace algo {

template <class T, class Isa>
Status cc_argmax(const Context& ctx, std::span<T> r, std::span<const T> sort, std::span<const T> val);
template <class T, class Isa>
Status cc_argmin(const Context& ctx, std::span<T> r, std::span<const T> sort, std::span<const T> val);
template <class T, class Isa>
Status cc_topk_mean(const Context& ctx, std::span<T> r, std::span<const T> sort, std::span<const T> val, T ratio,
                    std::uint64_t descending);

}  // namespace algo

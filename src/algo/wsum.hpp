// Averages weighted by shifted weights: each weight less the smallest one, so
// the smallest gets weight 0; the plain mean when the shifted weights sum to
// at most ε. ts_wsum over each window, cc_wsum over each cross-section.
#pragma once

#include <cstdint>
#include <span>

#include "lib/context.hpp"
#include "lib/error.hpp"

namespace algo {

template <class T, class Isa>
Status ts_wsum(const Context& ctx, std::span<T> r, std::span<const T> weight_src, std::span<const T> value,
               std::uint64_t periods);
template <class T, class Isa>
Status cc_wsum(const Context& ctx, std::span<T> r, std::span<const T> weight_src, std::span<const T> value);

}  // namespace algo

// Rolling statistics recomputed window by window.
#pragma once

#include <cstdint>
#include <span>

#include "lib/context.hpp"
#include "lib/error.hpp"

namespace algo {

// The k-th central moment (divisor n) of each window.
template <class T, class Isa>
Status ts_moment(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods,
                 std::uint64_t k);

}  // namespace algo

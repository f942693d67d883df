// Rolling rank: the rank of each value within its window.
#pragma once

#include <cstdint>
#include <span>

#include "lib/context.hpp"
#include "lib/error.hpp"

namespace algo {

// 1 + the number of the window's valid values strictly below the current one.
template <class T, class Isa>
Status ts_rank(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);

}  // namespace algo

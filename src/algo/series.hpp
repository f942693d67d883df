// Operators that move values along each series.
#pragma once

#include <cstdint>
#include <span>

#include "lib/context.hpp"
#include "lib/error.hpp"

namespace algo {

template <class T, class Isa>
Status ts_ref(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);

}  // namespace algo

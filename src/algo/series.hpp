// Operators that move values along each series.
#pragma once

#include <cstdint>
#include <span>

#include "lib/context.hpp"
#include "lib/error.hpp"

namespace algo {

template <class T, class Isa>
Status ts_ref(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);

// Conditions are NumPy bool arrays, one byte per element, non-zero true.

// periods >= 1: the true conditions in the window; periods = 0: since the
// series start.
template <class T, class Isa>
Status ts_count(const Context& ctx, std::span<T> r, std::span<const std::uint8_t> input, std::uint64_t periods);

// Bars since the latest true condition (0 at a true one).
template <class T, class Isa>
Status ts_barslast(const Context& ctx, std::span<T> r, std::span<const std::uint8_t> input);

// Bars since the first true condition of the series.
template <class T, class Isa>
Status ts_barssince(const Context& ctx, std::span<T> r, std::span<const std::uint8_t> input);

}  // namespace algo

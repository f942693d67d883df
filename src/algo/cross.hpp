// Crossing signals: the bars at which one series crosses another. The result
// is a NumPy bool array (one byte per element), every position written.
#pragma once

#include <cstdint>
#include <span>

#include "lib/context.hpp"
#include "lib/error.hpp"

namespace algo {

// a moves from below b to at or above it.
template <class T, class Isa>
Status ts_cross(const Context& ctx, std::span<std::uint8_t> r, std::span<const T> a, std::span<const T> b);

// a moves from above b to at or below it.
template <class T, class Isa>
Status ts_rcross(const Context& ctx, std::span<std::uint8_t> r, std::span<const T> a, std::span<const T> b);

// As ts_cross, after at least n bars with a below b.
template <class T, class Isa>
Status ts_longcross(const Context& ctx, std::span<std::uint8_t> r, std::span<const T> a, std::span<const T> b,
                    std::uint64_t n);

// As ts_rcross, after at least n bars with a above b.
template <class T, class Isa>
Status ts_rlongcross(const Context& ctx, std::span<std::uint8_t> r, std::span<const T> a, std::span<const T> b,
                     std::uint64_t n);

}  // namespace algo

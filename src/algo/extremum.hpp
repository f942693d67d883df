// Highest and lowest values of the last `periods` positions, and the
// positions since them: one routine over the direction and the output.
#pragma once

#include <cstdint>
#include <span>

#include "lib/context.hpp"
#include "lib/error.hpp"

namespace algo {

// periods >= 1: over the window; periods = 0: from the start of the series,
// a NaN ending the output unless SKIP_NAN is set.
template <class T, class Isa>
Status ts_hhv(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T, class Isa>
Status ts_llv(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T, class Isa>
Status ts_hhvbars(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);
template <class T, class Isa>
Status ts_llvbars(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);

}  // namespace algo

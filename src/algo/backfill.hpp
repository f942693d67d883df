// Filling missing values from earlier ones.
#pragma once

#include <cstdint>
#include <span>

#include "lib/context.hpp"
#include "lib/error.hpp"

namespace algo {

template <class T, class Isa>
Status ts_backfill(const Context& ctx, std::span<T> r, std::span<const T> input);

// periods >= 1: the NaN positions in the window; periods = 0: since the
// series start.
template <class T, class Isa>
Status ts_count_nans(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);

}  // namespace algo

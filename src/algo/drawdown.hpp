// The largest fall from a running peak inside each window, as a fraction of
// the peak.
#pragma once

#include <cstdint>
#include <span>

#include "lib/context.hpp"
#include "lib/error.hpp"

namespace algo {

template <class T, class Isa>
Status ts_max_drawdown(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods);

}  // namespace algo
